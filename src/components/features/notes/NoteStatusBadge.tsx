import { Loader2 } from "lucide-react";
import { useTranslation } from "../../../i18n";

const STYLES: Record<string, string> = {
  ready: "bg-emerald-500/15 text-emerald-300",
  generating: "bg-blue-500/15 text-blue-300",
  error: "bg-red-500/15 text-red-300",
};

export function NoteStatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const label =
    status === "ready"
      ? t("notes", "status_ready", "Ready")
      : status === "generating"
        ? t("notes", "status_generating", "Generating")
        : status === "error"
          ? t("notes", "status_error", "Error")
          : t("notes", "status_unknown", "Unknown");
  return (
    <span
      className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-medium ${STYLES[status] ?? "bg-white/10 text-white/70"}`}
      data-testid="note-status-badge"
    >
      {status === "generating" && <Loader2 size={10} className="animate-spin" />}
      {label}
    </span>
  );
}
