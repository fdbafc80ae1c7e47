import { memo, useMemo } from "react";
import { sanitizeNoteHtml } from "../../../richtext/sanitizeNoteHtml";

// A card's body: the note's HTML cut down by the sanitiser, drawn as static
// markup (no editor per card), worked out once per content.

export const NoteCardPreview = memo(function NoteCardPreview({ html }: { html: string }) {
  const clean = useMemo(() => sanitizeNoteHtml(html), [html]);
  return <div className="kiru-richtext kiru-card-preview text-xs" dangerouslySetInnerHTML={{ __html: clean }} />;
});

/** A transcript shown as a card body: plain text, never markup. */
export const TranscriptPreview = memo(function TranscriptPreview({ text }: { text: string }) {
  return <div className="text-xs whitespace-pre-wrap opacity-80">{text.slice(0, 1200)}</div>;
});
