import { useMemo, useState, type CSSProperties } from "react";
import { useToast } from "../../../../contexts/ToastContext";
import { useTranslation } from "../../../../i18n";
import { handleLinkClick } from "../../../richtext/openLink";
import { RichTextEditor, type FocusPoint } from "../../../richtext/RichTextEditor";
import { sanitizeNoteHtml } from "../../../richtext/sanitizeNoteHtml";
import "../../../richtext/richtext.css";

// A note's body in the detail view: drawn first as static, sanitised markup,
// which a long note paints at once; the editor (a document model of the
// whole body) is built only when the user goes to edit it: a press or a key
// in the body, or the focus. Until then nothing can change the note.

/** A body this long (in UTF-16 units) lays out only the blocks in view (richtext.css). */
const LONG_BODY_CHARS = 100_000;

export interface NoteBodyProps {
  html: string;
  onChange: (html: string) => void;
  onCitationClick?: (seg: number) => void;
  citationLabel: string;
}

export function NoteBody({ html, onChange, onCitationClick, citationLabel }: NoteBodyProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  // Where the user pressed, so the editor's caret lands there; true: at the start.
  const [editing, setEditing] = useState<FocusPoint | true | false>(false);
  const clean = useMemo(() => (editing ? "" : sanitizeNoteHtml(html)), [editing, html]);

  if (editing !== false)
    return (
      <RichTextEditor value={html} onChange={onChange} onCitationClick={onCitationClick} citationLabel={citationLabel} className="h-full" focusAt={editing} />
    );

  const citation = (target: EventTarget | null): number | null => {
    const ref = (target as Element | null)?.closest?.("kiru-ref[seg]");
    if (!ref) return null;
    const seg = Number(ref.getAttribute("seg")?.trim());
    return Number.isInteger(seg) && seg >= 0 ? seg : null;
  };

  return (
    <div
      role="textbox"
      aria-multiline="true"
      tabIndex={0}
      className={`kiru-richtext kiru-note-body min-h-full cursor-text${html.length >= LONG_BODY_CHARS ? " kiru-long-body" : ""}`}
      style={{ "--kiru-citation-label": JSON.stringify(citationLabel) } as CSSProperties}
      data-testid="note-body"
      onMouseDown={(event) => {
        const seg = citation(event.target);
        if (seg !== null) {
          event.preventDefault();
          onCitationClick?.(seg);
          return;
        }
        // A link opens on its click, as in the editor; anything else edits.
        if (event.button === 0 && !(event.target as Element).closest?.("a[href]")) setEditing({ x: event.clientX, y: event.clientY });
      }}
      onClickCapture={(event) => handleLinkClick(event, () => showToast(t("notes", "link_refused", "This link cannot be opened"), "error"))}
      onKeyDown={(event) => {
        if (event.key.length === 1 || event.key === "Enter" || event.key === "Backspace") setEditing(true);
      }}
    >
      <div className="kiru-static-body" dangerouslySetInnerHTML={{ __html: clean }} />
    </div>
  );
}
