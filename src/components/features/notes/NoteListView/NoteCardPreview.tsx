import { memo, useMemo, type KeyboardEvent } from "react";
import { useToast } from "../../../../contexts/ToastContext";
import { useTranslation } from "../../../../i18n";
import { handleLinkClick } from "../../../richtext/openLink";
import { handleStaticBodyClick, staticNoteHtml } from "../../../richtext/staticNoteHtml";
import "../../../richtext/richtext.css";

// A card's body: the note's preview as the read-only viewer shows it (its
// elements, its citation buttons), drawn as markup so a grid of cards builds
// no editor. Links open in the system's programs and citations do nothing;
// neither opens the note.

export const NoteCardPreview = memo(function NoteCardPreview({ html }: { html: string }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const label = t("notes", "view_passage", "View passage");
  const markup = useMemo(() => staticNoteHtml(html, label), [html, label]);
  const refused = () => showToast(t("notes", "link_refused", "This link cannot be opened"), "error");
  return (
    <div
      role="presentation"
      className="kiru-richtext kiru-card-preview text-xs"
      data-testid="note-card-preview"
      onClickCapture={(event) => handleStaticBodyClick(event, (e) => handleLinkClick(e, refused))}
      onKeyDown={(event: KeyboardEvent) => {
        // Enter on a link is its click; it must not also open the note.
        if (event.key === "Enter" && (event.target as Element).closest?.("a[href], button")) event.stopPropagation();
      }}
    >
      <div className="kiru-static-body" dangerouslySetInnerHTML={{ __html: markup }} />
    </div>
  );
});

/** A transcript shown as a card body: plain text, never markup. */
export const TranscriptPreview = memo(function TranscriptPreview({ text }: { text: string }) {
  return <div className="text-xs whitespace-pre-wrap opacity-80">{text.slice(0, 1200)}</div>;
});
