import { EditorContent, useEditor } from "@tiptap/react";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { useToast } from "../../contexts/ToastContext";
import { useTranslation } from "../../i18n";
import { noteExtensions } from "./extensions";
import { Menu } from "./Menu";
import { handleLinkClick } from "./openLink";
import "./richtext.css";

/** A point of the window, in client pixels. */
export interface FocusPoint {
  x: number;
  y: number;
}

export interface RichTextEditorProps {
  value: string;
  onChange: (html: string) => void;
  onCitationClick?: (seg: number) => void;
  citationLabel?: string;
  editable?: boolean;
  placeholder?: string;
  className?: string;
  /** Focus once built: at the document position under this point, or (true) at the start. */
  focusAt?: FocusPoint | true;
}

/**
 * Above this document size (ProseMirror positions, about characters) the
 * whole HTML is not written out at every key: the edits of a burst of typing
 * are handed out once it pauses, on blur, and when the editor goes away.
 */
export const LARGE_DOCUMENT_SIZE = 100_000;
export const CHANGE_COALESCE_MS = 300;

export function RichTextEditor({ value, onChange, onCitationClick, citationLabel, editable = true, className, focusAt }: RichTextEditorProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const changeRef = useRef(onChange);
  // The HTML this editor last handed out: when it comes back as the value,
  // the editor already holds it and a large body is not serialised again.
  const emitted = useRef<string | null>(null);
  const citationRef = useRef(onCitationClick);
  changeRef.current = onChange;
  citationRef.current = onCitationClick;
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flushRef = useRef<() => void>(() => {});

  const extensions = useMemo(
    () =>
      noteExtensions({
        editable: true,
        citationLabel,
        onCitationClick: (seg) => citationRef.current?.(seg),
      }),
    [citationLabel],
  );

  const editor = useEditor(
    {
      extensions,
      content: value,
      editable,
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      onUpdate: ({ editor: e }) => {
        const emit = () => {
          if (pending.current !== null) clearTimeout(pending.current);
          pending.current = null;
          if (e.isDestroyed) return;
          const html = e.getHTML();
          emitted.current = html;
          changeRef.current(html);
        };
        flushRef.current = emit;
        if (e.state.doc.content.size < LARGE_DOCUMENT_SIZE) return emit();
        if (pending.current !== null) clearTimeout(pending.current);
        pending.current = setTimeout(emit, CHANGE_COALESCE_MS);
      },
      onBlur: () => {
        if (pending.current !== null) flushRef.current();
      },
    },
    [extensions],
  );

  // Edits not yet handed out reach the host before it sees the editor go
  // (a layout clean-up runs before the host's own effects are cleaned up).
  useLayoutEffect(
    () => () => {
      if (pending.current !== null) flushRef.current();
    },
    [editor],
  );

  // A value from outside (another window's save, an applied suggestion)
  // replaces the body without counting as an edit.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (value === emitted.current) return;
    // The user's edits waiting to be handed out win over a value from outside.
    if (pending.current !== null) return;
    if (editor.getHTML() !== value) editor.commands.setContent(value, { emitUpdate: false });
    emitted.current = null;
  }, [editor, value]);

  useEffect(() => {
    if (editor && !editor.isDestroyed) editor.setEditable(editable, false);
  }, [editor, editable]);

  const focusRef = useRef(focusAt);
  useEffect(() => {
    const at = focusRef.current;
    if (!editor || editor.isDestroyed || at === undefined) return;
    focusRef.current = undefined;
    let pos: number | null = null;
    try {
      if (at !== true) pos = editor.view.posAtCoords({ left: at.x, top: at.y })?.pos ?? null;
    } catch {
      // No layout to ask (a point outside the window): the caret goes to the start.
    }
    editor.commands.focus(pos ?? "start", { scrollIntoView: false });
  }, [editor]);

  const refused = () => showToast(t("notes", "link_refused", "This link cannot be opened"), "error");

  return (
    <div
      className={`kiru-richtext flex min-h-0 flex-col ${className ?? ""}`}
      data-testid="rich-text-editor"
      onClickCapture={(event) => handleLinkClick(event, refused)}
    >
      {editable && editor && <Menu editor={editor} />}
      <EditorContent editor={editor} className="kiru-richtext-content min-h-0 flex-1 overflow-y-auto" />
    </div>
  );
}
