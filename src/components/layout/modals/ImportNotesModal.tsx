import { Upload, X } from "lucide-react";
import { useRef, useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { isValidMarkdownFile, markdownImporter } from "../../features/notes/import/markdownImporter";

export interface ImportNotesModalProps {
  onClose: () => void;
  /** Called once the import has ended, whatever its outcome. */
  onImported: () => void;
}

export function ImportNotesModal({ onClose, onImported }: ImportNotesModalProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const ti = (key: string, english: string) => t("import", key, english);
  const { showToast } = useToast();
  const [files, setFiles] = useState<File[]>([]);
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const take = (list: FileList | null) => {
    const all = Array.from(list ?? []);
    const kept = all.filter(isValidMarkdownFile);
    const dropped = all.length - kept.length;
    if (dropped > 0) showToast(ti("invalid_files_ignored", "{count} file(s) ignored - unsupported format").replace("{count}", String(dropped)), "warning");
    setFiles((previous) => [...previous, ...kept]);
  };

  const run = async () => {
    setBusy(true);
    try {
      await markdownImporter.importMultipleMarkdownFiles(files);
    } finally {
      onClose();
      onImported();
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" role="dialog" aria-modal="true" data-testid="import-notes-modal">
      <div className="w-[420px] rounded-xl border border-white/10 bg-neutral-900 p-4 text-sm shadow-2xl">
        <div className="mb-3 flex items-center justify-between">
          <h2 className="font-semibold">{ti("import_notes", "Import notes")}</h2>
          <button type="button" aria-label={tn("close", "Close")} title={tn("close", "Close")} onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <div
          className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-white/20 p-6 text-center text-xs"
          data-testid="import-drop-zone"
          onDragOver={(event) => event.preventDefault()}
          onDrop={(event) => {
            event.preventDefault();
            take(event.dataTransfer.files);
          }}
        >
          <Upload size={18} className="opacity-60" />
          {files.length > 0 && <span data-testid="import-file-count">{files.length}</span>}
          <button type="button" className="rounded-md bg-white/10 px-3 py-1" onClick={() => picker.current?.click()}>
            {ti("choose_files", "Choose files")}
          </button>
          <input ref={picker} type="file" multiple accept=".md" hidden data-testid="import-file-input" onChange={(event) => { take(event.target.files); event.target.value = ""; }} />
          <span className="opacity-60">{ti("note_import_type_extension", "Extension file accepted: .md , .mdx , .markdown")}</span>
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-md bg-white/10 px-3 py-1 text-xs" onClick={onClose}>
            {tn("cancel", "Cancel")}
          </button>
          <button type="button" className="ink-fixed rounded-md bg-blue-600 px-3 py-1 text-xs text-white disabled:opacity-40" disabled={files.length === 0 || busy} onClick={() => void run()}>
            {ti("import", "Import")}
          </button>
        </div>
      </div>
    </div>
  );
}
