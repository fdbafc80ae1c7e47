import { X } from "lucide-react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { notesService } from "../../../lib/api/notesService";
import { currentWindow } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { errorText } from "../../../lib/errors";
import { NoteChatCorner } from "../../features/notes/chat/NoteChatCorner";
import { isAutomatic, splitTags } from "../../features/notes/data/notesFilters";
import { useNotesData } from "../../features/notes/data/useNotesData";
import { useAutoSave } from "../../features/notes/detail/useAutoSave";
import { useLoadNote } from "../../features/notes/detail/useLoadNote";
import { RichTextEditor } from "../../richtext/RichTextEditor";
import { sanitizeNoteHtml } from "../../richtext/sanitizeNoteHtml";

// One note in a window of its own (route "detached-note?noteId=<id>"); its own chunk.
export interface DetachedNoteWindowProps {
  /** Never empty: the frame shows its own message when the route has no id. */
  noteId: string;
  onClose: () => void;
}

export function DetachedNoteWindow({ noteId, onClose }: DetachedNoteWindowProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const { showToast } = useToast();
  const data = useNotesData();
  const loaded = useLoadNote(noteId);
  const note = loaded.note;
  // A note still being written by a listening session is shown, not edited:
  // saving its empty copy would overwrite the finished note.
  const editable = note !== null && !(isAutomatic(note) && note.status === "generating");

  useAutoSave(async () => {
    if (!note || !editable) return;
    const token = loaded.beginSave();
    const title = loaded.title.trim() || note.title;
    // Written only when it differs from the stored note.
    if (title === note.title && loaded.content === note.content && loaded.tags.join(",") === splitTags(note.tags).join(",")) {
      loaded.markSaved(token);
      return;
    }
    try {
      const saved = await data.updateManualNote(note.id, title, loaded.content, loaded.tags);
      loaded.adopt(saved);
      loaded.markSaved(token);
    } catch (error) {
      showToast(tn("save_error", "Error saving note"), "error");
      throw error;
    }
  }, [loaded.revision]);

  const applyAi = async (html: string) => {
    if (!note) return;
    const clean = sanitizeNoteHtml(html);
    const token = loaded.beginSave();
    loaded.setContent(clean);
    try {
      const saved = await notesService.updateNote(note.id, { content: clean });
      loaded.adopt(saved);
      loaded.markSaved(token + 1);
      showToast(tn("improved_by_ai", "Note improved by AI"), "success");
    } catch {
      showToast(tn("improve_failed", "Error improving note with AI"), "error");
    }
  };

  const startDrag = (event: React.MouseEvent) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("[data-no-drag], button, input, textarea, [contenteditable]")) return;
    Promise.resolve()
      .then(() => currentWindow().startDragging())
      .catch((error: unknown) => logger.warn("Window dragging failed", { error: errorText(error) }));
  };

  if (note === null)
    return (
      <div className="flex h-full items-center justify-center rounded-xl bg-neutral-950 text-sm text-white/70" data-testid="detached-loading">
        {tn("loading_note", "Loading note...")}
      </div>
    );

  return (
    // The window is moved by a press anywhere outside its fields.
    <div role="presentation" className="relative flex h-full flex-col gap-2 rounded-xl bg-neutral-950 p-3 text-white" onMouseDown={startDrag} data-testid="detached-note-window" data-note-id={note.id}>
      <div className="flex items-center gap-2">
        {!isAutomatic(note) && <span className="rounded-full bg-white/10 px-2 py-0.5 text-[10px]">{tn("manual", "Manual")}</span>}
        <input
          value={loaded.title}
          disabled={!editable}
          placeholder={tn("note_title", "Note title")}
          className="min-w-0 flex-1 bg-transparent text-base font-semibold outline-none disabled:opacity-60"
          data-testid="detached-title"
          onChange={(event) => loaded.setTitle(event.target.value)}
        />
        <button type="button" title={tn("close", "Close")} aria-label={tn("close", "Close")} data-no-drag onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto" data-no-drag>
        <RichTextEditor value={loaded.content} onChange={loaded.setContent} editable={editable} className="h-full" />
      </div>
      {!isAutomatic(note) && (
        <NoteChatCorner t={t} noteHtml={loaded.content} onApply={(html) => void applyAi(html)} className="bottom-3 right-3" panelWidth="w-[360px]" />
      )}
    </div>
  );
}
