import { EditorContent, useEditor } from "@tiptap/react";
import { useEffect, useMemo } from "react";
import { useToast } from "../../contexts/ToastContext";
import { useTranslation } from "../../i18n";
import { noteExtensions } from "./extensions";
import { handleLinkClick } from "./openLink";
import "./richtext.css";

export interface RichTextViewerProps {
  html: string;
  citationLabel?: string;
  className?: string;
}

/** A note body shown read-only; citations show their button and do nothing. */
export function RichTextViewer({ html, citationLabel, className }: RichTextViewerProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const extensions = useMemo(() => noteExtensions({ editable: false, citationLabel }), [citationLabel]);
  const editor = useEditor({ extensions, content: html, editable: false, immediatelyRender: true }, [extensions]);

  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    try {
      if (editor.getHTML() !== html) editor.commands.setContent(html, { emitUpdate: false });
    } catch {
      // A body the schema cannot take keeps the last one shown.
    }
  }, [editor, html]);

  const refused = () => showToast(t("notes", "link_refused", "This link cannot be opened"), "error");
  return (
    <div className={`kiru-richtext ${className ?? ""}`} onClickCapture={(event) => handleLinkClick(event, refused)}>
      <EditorContent editor={editor} />
    </div>
  );
}
