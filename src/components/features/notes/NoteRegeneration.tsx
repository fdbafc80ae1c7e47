import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "../../../i18n";
import { authApi } from "../../../lib/api/authApi";
import { notesApi, type SummaryPreview } from "../../../lib/api/notesApi";
import { RichTextViewer } from "../../richtext/RichTextViewer";

export const MIN_TRANSCRIPT_FOR_REGENERATION = 40;
export const MAX_INSTRUCTION_LENGTH = 1000;

export interface NoteRegenerationProps {
  noteId: string;
  disabled: boolean;
  onReplace: (preview: SummaryPreview) => void;
}

/** A new session record from the saved transcript, shown before it replaces anything. */
export function NoteRegeneration({ noteId, disabled, onReplace }: NoteRegenerationProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [open, setOpen] = useState(false);
  const [instruction, setInstruction] = useState("");
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<SummaryPreview | null>(null);
  const [failed, setFailed] = useState(false);
  // Closing the panel or leaving the view drops any answer still on its way.
  const sequence = useRef(0);
  useEffect(() => () => void (sequence.current += 1), []);

  const close = () => {
    sequence.current += 1;
    setOpen(false);
    setBusy(false);
    setPreview(null);
    setFailed(false);
  };

  const generate = async () => {
    if (busy) return;
    const mine = ++sequence.current;
    setBusy(true);
    setFailed(false);
    try {
      const state = await authApi.getAuthState();
      if (typeof state?.token !== "string" || state.token === "") throw new Error("Not authenticated");
      const trimmed = instruction.trim();
      const result = await notesApi.previewSummary(noteId, state.token, trimmed === "" ? undefined : trimmed);
      if (mine !== sequence.current) return;
      setPreview(result);
    } catch {
      if (mine !== sequence.current) return;
      setFailed(true);
    } finally {
      if (mine === sequence.current) setBusy(false);
    }
  };

  if (!open)
    return (
      <button type="button" disabled={disabled} className="flex items-center gap-1 rounded-md bg-white/10 px-2 py-1 text-xs disabled:opacity-40" data-testid="regenerate-open" onClick={() => setOpen(true)}>
        <RefreshCw size={12} />
        {tn("regenerate_summary", "Regenerate summary")}
      </button>
    );
  return (
    <div className="space-y-2 rounded-lg border border-white/10 p-3 text-xs" data-testid="regeneration-panel">
      <p className="opacity-70">{tn("regenerate_hint", "Uses the saved transcript. Your note stays unchanged until you replace the summary.")}</p>
      <textarea
        value={instruction}
        maxLength={MAX_INSTRUCTION_LENGTH}
        placeholder={tn("regenerate_placeholder", "Optional focus: more detail, decisions…")}
        className="w-full resize-none rounded-md bg-white/5 px-2 py-1 outline-none"
        rows={2}
        onChange={(event) => setInstruction(event.target.value)}
      />
      <div className="flex gap-2">
        <button type="button" className="ink-fixed rounded-md bg-blue-600 px-2 py-1 text-white disabled:opacity-40" disabled={busy} onClick={() => void generate()}>
          {busy ? tn("generating_note", "Generating your note...") : tn("generate_preview", "Generate preview")}
        </button>
        {preview && (
          <button type="button" className="ink-fixed rounded-md bg-emerald-700 px-2 py-1 text-white" onClick={() => { const p = preview; close(); onReplace(p); }}>
            {tn("replace_summary", "Replace summary")}
          </button>
        )}
        <button type="button" className="rounded-md bg-white/10 px-2 py-1" onClick={close}>
          {tn("keep_version", "Keep my version")}
        </button>
      </div>
      {failed && <p className="text-red-300" role="alert">{tn("generation_error", "Generation error")}</p>}
      {preview && (
        <div className="rounded-md bg-white/5 p-2" data-testid="regeneration-preview">
          <p className="mb-1 font-medium">{preview.title}</p>
          <RichTextViewer html={preview.content} citationLabel={tn("view_passage", "View passage")} />
        </div>
      )}
    </div>
  );
}
