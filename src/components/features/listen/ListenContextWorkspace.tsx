import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "../../../i18n";
import { listenContextApi } from "../../../lib/api/listenContextApi";
import { ContextSaveButton, DocumentsSection, useListenDocuments } from "../../listen/DocumentsSection";
import { ContextSetupChat } from "../../listen/ContextSetupChat";
import { ListenContextSources } from "../../listen/ListenContextSources";

export const DESCRIPTION_DRAFT_KEY = "kiru.listen.context.description.draft";
export const VIEW_DRAFT_KEY = "kiru.listen.context.view.draft";
type WorkspaceView = "editor" | "assistant";

function readView(): WorkspaceView {
  try {
    return window.localStorage.getItem(VIEW_DRAFT_KEY) === "assistant" ? "assistant" : "editor";
  } catch {
    return "editor";
  }
}

function writeView(view: WorkspaceView | null): void {
  try {
    if (view === null) window.localStorage.removeItem(VIEW_DRAFT_KEY);
    else window.localStorage.setItem(VIEW_DRAFT_KEY, view);
  } catch {
    // Storage refused: the workspace opens on the editor next time.
  }
}

function readDraft(): string | null {
  try {
    return window.localStorage.getItem(DESCRIPTION_DRAFT_KEY);
  } catch {
    return null;
  }
}

function writeDraft(text: string | null): void {
  try {
    if (text === null) window.localStorage.removeItem(DESCRIPTION_DRAFT_KEY);
    else window.localStorage.setItem(DESCRIPTION_DRAFT_KEY, text);
  } catch {
    // Storage refused: the draft is only lost on reload.
  }
}

export interface ListenContextWorkspaceProps {
  interviewMode: boolean;
  /** Stores the description (and an emptied Vision text); rejects when it could not (the workspace stays open). */
  onSave: (description: string, removeVision: boolean) => Promise<void>;
  onClear: () => Promise<void>;
  onClose: () => void;
}

/** The context workspace: the description the answers should take into account, and the documents. */
export function ListenContextWorkspace({ interviewMode, onSave, onClear, onClose }: ListenContextWorkspaceProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const documents = useListenDocuments(true);
  const [description, setDescription] = useState("");
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [removeVision, setRemoveVision] = useState(false);
  const [view, setViewState] = useState<WorkspaceView>(readView);
  const setView = (next: WorkspaceView) => {
    setViewState(next);
    writeView(next);
  };

  useEffect(() => {
    let live = true;
    void listenContextApi
      .getListenContext()
      .catch(() => null)
      .then((context) => {
        if (!live) return;
        setDescription(readDraft() ?? (typeof context?.description === "string" ? context.description : ""));
        setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  const clear = async () => {
    setSaving(true);
    try {
      await onClear();
      writeDraft(null);
      setDescription("");
    } catch {
      // The window has shown why.
    } finally {
      setSaving(false);
    }
  };

  return (
    <section data-testid="listen-context-workspace" className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 py-2">
      <header className="flex items-start gap-2">
        <div className="flex-1">
          <h2 className="text-sm font-medium">
            {tl("context.title", "Context")}{" "}
            <span className="text-xs opacity-60">
              {interviewMode ? tl("capture_mode_interview", "Interview / Meeting") : tl("capture_mode_free", "Free mode")}
            </span>
          </h2>
          <p className="text-xs opacity-70">
            {tl("context.workspace_help", "Give Kiru the information it should use to understand your situation and tailor its answers.")}
          </p>
        </div>
        <button type="button" aria-label={t("common", "close", "Close")} onClick={onClose} className="rounded p-0.5 hover:bg-white/10">
          <X size={14} />
        </button>
      </header>
      <div role="tablist" className="flex gap-1 text-xs">
        {(
          [
            ["editor", "context.tab_write", "Write it yourself"],
            ["assistant", "context.tab_guided", "Guided"],
          ] as const
        ).map(([id, key, english]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={view === id}
            onClick={() => setView(id)}
            className={view === id ? "rounded-full bg-white/20 px-2 py-0.5" : "rounded-full bg-white/5 px-2 py-0.5"}
          >
            {tl(key, english)}
          </button>
        ))}
      </div>
      {loading ? (
        <p className="text-xs opacity-60">{t("common", "loading", "Loading...")}</p>
      ) : view === "assistant" ? (
        <ContextSetupChat
          interviewMode={interviewMode}
          documentText={documents.context}
          uploading={documents.uploading}
          onAddAttachment={() => void documents.uploadAttachment()}
          onApply={(context) => {
            setDescription(context);
            writeDraft(context);
            setView("editor");
          }}
        />
      ) : (
        <>
          <ListenContextSources refreshCounter={documents.refreshCounter} removeVision={removeVision} onRemoveVision={() => setRemoveVision(true)} />
          <label className="space-y-1 text-xs">
            <span>{tl("context.description_label", "Description (optional)")}</span>
            <textarea
              value={description}
              rows={6}
              onChange={(e) => {
                setDescription(e.target.value);
                writeDraft(e.target.value);
              }}
              placeholder={
                interviewMode
                  ? tl("context.interview_placeholder", "Role, company, technologies, expectations and anything the interviewer should know…")
                  : tl("context.general_placeholder", "Describe what you are working on, the people involved and the result you need…")
              }
              className="w-full resize-y rounded-md bg-white/10 p-2 text-xs outline-none"
            />
          </label>
          <DocumentsSection documents={documents} interviewMode={interviewMode} />
        </>
      )}
      {view === "editor" && (
      <footer className="flex justify-end gap-2">
        <button
          type="button"
          disabled={saving || loading || description.trim() === ""}
          onClick={() => void clear()}
          className="rounded-md bg-white/10 px-3 py-1 text-xs disabled:opacity-40"
        >
          {tl("context.clear_button", "Clear")}
        </button>
        <ContextSaveButton
          documents={documents}
          description={description}
          loading={loading}
          applyDescription={async () => {
            await onSave(description.trim(), removeVision);
            writeDraft(null);
            writeView(null);
          }}
          onClose={onClose}
        />
      </footer>
      )}
    </section>
  );
}
