import { Check, FileText, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useToast } from "../../contexts/ToastContext";
import { useTranslation } from "../../i18n";
import { resumeApi, type ContextAttachment, type ResumeStatus } from "../../lib/api/resumeApi";
import { errorText } from "../../lib/errors";

// The documents part of the listen context dialog: the résumé and further
// context documents as chips, their uploads and removals, and the save step
// that refreshes the AI summary of the documents.

export interface ListenDocuments {
  status: ResumeStatus | null;
  attachments: ContextAttachment[];
  /** The document context text, for the guided chat. */
  context: string | null;
  loading: boolean;
  uploading: boolean;
  /** Raised after every upload or removal, so the sources line reloads too. */
  refreshCounter: number;
  hasDocuments: boolean;
  reload: () => Promise<void>;
  uploadResume: () => Promise<void>;
  uploadAttachment: () => Promise<void>;
  removeResume: () => Promise<void>;
  removeAttachment: (id: number) => Promise<void>;
}

/** The documents state of one opening of the dialog (`open` true loads it). */
export function useListenDocuments(open: boolean): ListenDocuments {
  const { showToast } = useToast();
  const [status, setStatus] = useState<ResumeStatus | null>(null);
  const [attachments, setAttachments] = useState<ContextAttachment[]>([]);
  const [context, setContext] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [refreshCounter, setRefreshCounter] = useState(0);

  const reload = useCallback(async () => {
    const [s, a, c] = await Promise.all([
      resumeApi.getStatus().catch(() => null),
      resumeApi.getAttachments().catch(() => [] as ContextAttachment[]),
      resumeApi.getContext().catch(() => null),
    ]);
    setStatus(s ?? null);
    setAttachments(Array.isArray(a) ? a : []);
    setContext(c ?? null);
  }, []);

  useEffect(() => {
    if (!open) return;
    setLoading(true);
    void reload().finally(() => setLoading(false));
  }, [open, reload]);

  const changed = async () => {
    await reload();
    setRefreshCounter((n) => n + 1);
  };

  const upload = (pick: () => Promise<unknown>) => async () => {
    setUploading(true);
    try {
      const record = await pick();
      if (record) await changed();
    } catch (error) {
      showToast(errorText(error), "error");
    } finally {
      setUploading(false);
    }
  };

  const remove = (run: () => Promise<void>) => async () => {
    try {
      await run();
      await changed();
    } catch (error) {
      showToast(errorText(error), "error");
    }
  };

  return {
    status,
    attachments,
    context,
    loading,
    uploading,
    refreshCounter,
    hasDocuments: status !== null || attachments.length > 0,
    reload,
    uploadResume: upload(() => resumeApi.pickAndUpload()),
    uploadAttachment: upload(() => resumeApi.pickAndUploadAttachment()),
    removeResume: remove(() => resumeApi.clear()),
    removeAttachment: (id: number) => remove(() => resumeApi.clearAttachment(id))(),
  };
}

export interface DocumentsSectionProps {
  documents: ListenDocuments;
  interviewMode: boolean;
}

export function DocumentsSection({ documents, interviewMode }: DocumentsSectionProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const disabled = documents.uploading || !interviewMode;
  const chip = (key: string, name: string, onRemove: () => void) => (
    <span key={key} className="flex max-w-[16rem] items-center gap-1 rounded-full bg-white/10 px-2 py-0.5 text-xs" data-testid="document-chip">
      <FileText size={11} className="shrink-0" />
      <span className="min-w-0 truncate">{name}</span>
      <button type="button" aria-label={tl("delete", "Delete")} onClick={onRemove}>
        <X size={10} />
      </button>
    </span>
  );
  return (
    <section className="space-y-2" data-testid="documents-section">
      <div className="flex items-center gap-2">
        <h3 className="flex-1 text-xs font-medium">{tl("context.documents_title", "Documents")}</h3>
        <button type="button" disabled={disabled} className="flex items-center gap-1 rounded-md bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40" onClick={() => void documents.uploadResume()}>
          {documents.status ? <Check size={11} /> : <FileText size={11} />}
          CV
        </button>
        <button type="button" disabled={disabled} className="flex items-center gap-1 rounded-md bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40" onClick={() => void documents.uploadAttachment()}>
          <FileText size={11} />
          {tl("context.add_document", "Add document")}
        </button>
      </div>
      {documents.loading ? (
        <p className="text-xs opacity-60">{tl("loading", "Loading...")}</p>
      ) : !interviewMode ? (
        <p className="text-xs opacity-60">{tl("context.documents_interview_only", "Switch to Interview/Meeting mode to add your CV or documents.")}</p>
      ) : (
        documents.hasDocuments && (
          <div className="flex flex-wrap gap-1">
            {documents.status && chip("resume", documents.status.fileName, () => void documents.removeResume())}
            {documents.attachments.map((a) => chip(`a${a.id}`, a.fileName, () => void documents.removeAttachment(a.id)))}
          </div>
        )
      )}
    </section>
  );
}

export interface ContextSaveButtonProps {
  documents: ListenDocuments;
  description: string;
  /** Applies the description through the listening session; a failure keeps the dialog open. */
  applyDescription: () => Promise<void>;
  onClose: () => void;
  /** While the dialog itself loads. */
  loading?: boolean;
}

/** The dialog's save: apply the description, refresh the documents' summary, close. */
export function ContextSaveButton({ documents, description, applyDescription, onClose, loading = false }: ContextSaveButtonProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const { showToast } = useToast();
  const [stage, setStage] = useState<"idle" | "applying" | "summarizing">("idle");

  const save = async () => {
    setStage("applying");
    try {
      await applyDescription();
    } catch {
      setStage("idle");
      return;
    }
    if (documents.hasDocuments) {
      setStage("summarizing");
      try {
        await resumeApi.summarizeContext(description.trim());
      } catch {
        showToast(
          tl("context.summarize_failed", "Couldn't refresh the AI summary of your documents. Listen will use their full text for now — try saving again shortly."),
          "warning",
        );
      }
    }
    setStage("idle");
    onClose();
  };

  const busy = stage !== "idle" || loading || documents.loading;
  const label = stage === "summarizing" ? tl("context.summarizing", "Summarizing...") : stage === "applying" || loading ? tl("loading", "Loading...") : tl("save", "Save");
  return (
    <button type="button" disabled={busy} className="ink-fixed rounded-md bg-blue-600 px-3 py-1 text-xs text-white disabled:opacity-50" data-testid="context-save" onClick={() => void save()}>
      {label}
    </button>
  );
}
