import { FileText, Trash2, Upload } from "lucide-react";
import { useEffect, useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { resumeApi, type ResumeStatus } from "../../../lib/api/resumeApi";
import { errorText } from "../../../lib/errors";

/** The résumé card of the settings tab: upload, replace and remove. */
export function ResumeCard() {
  const { t } = useTranslation();
  const ts = (key: string, english: string) => t("settings", key, english);
  const { showToast } = useToast();
  const [status, setStatus] = useState<ResumeStatus | null>(null);
  const [uploading, setUploading] = useState(false);

  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => resumeApi.getStatus())
      .then(
        (s) => live && setStatus(s ?? null),
        () => live && setStatus(null),
      );
    return () => {
      live = false;
    };
  }, []);

  const upload = async () => {
    setUploading(true);
    try {
      const next = await resumeApi.pickAndUpload();
      if (next) {
        setStatus(next);
        showToast(ts("resume_upload_success", "Resume uploaded."), "success");
      }
    } catch (error) {
      showToast(errorText(error) || ts("resume_upload_failed", "Couldn't read that file. Try a different PDF or Word document."), "error");
    } finally {
      setUploading(false);
    }
  };

  const remove = async () => {
    try {
      await resumeApi.clear();
      setStatus(null);
      showToast(ts("resume_remove_success", "Resume removed."), "success");
    } catch {
      showToast(ts("resume_remove_failed", "Couldn't remove the resume."), "error");
    }
  };

  const uploadLabel = uploading ? ts("resume_uploading_btn", "Uploading...") : null;
  return (
    <section className="space-y-2 rounded-lg border border-white/10 p-3" data-testid="resume-card">
      <h3 className="text-sm font-medium">{ts("resume_title", "Resume / CV")}</h3>
      <p className="text-xs opacity-60">
        {ts("resume_help", 'Upload your resume so Kiru can answer background questions (e.g. "tell me about yourself") during Interview/Meeting mode.')}
      </p>
      {status === null ? (
        <button type="button" disabled={uploading} className="flex w-full items-center justify-center gap-2 rounded-md bg-white/10 py-2 text-xs disabled:opacity-50" onClick={() => void upload()}>
          <Upload size={12} />
          {uploadLabel ?? ts("resume_upload_btn", "Upload resume")}
        </button>
      ) : (
        <div className="flex items-center gap-2 text-xs">
          <FileText size={14} className="shrink-0 opacity-70" />
          <span className="min-w-0 flex-1 truncate" data-testid="resume-file-name">{status.fileName}</span>
          <button type="button" disabled={uploading} className="rounded-md bg-white/10 px-2 py-1 disabled:opacity-50" onClick={() => void upload()}>
            {uploadLabel ?? ts("resume_replace_btn", "Replace")}
          </button>
          <button type="button" aria-label={ts("resume_remove_btn", "Remove")} className="rounded-md p-1 hover:bg-white/10" onClick={() => void remove()}>
            <Trash2 size={12} />
          </button>
        </div>
      )}
    </section>
  );
}
