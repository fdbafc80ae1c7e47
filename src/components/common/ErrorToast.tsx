import { useEffect, useState } from "react";
import { CircleAlert, CircleX, Skull, TriangleAlert, X, type LucideIcon } from "lucide-react";
import { useErrorHandler } from "../../hooks/useErrorHandler";
import type { AppError, ErrorStore } from "../../stores/errorStore";

// The latest error record of the window, in the top end corner. Texts are
// fixed and not translated.

export const ERROR_TOAST_HIDE_MS = 5000;
export const ERROR_TOAST_FADE_MS = 300;

interface SeverityLook {
  Icon: LucideIcon;
  iconClass: string;
  frameClass: string;
}

const SEVERITY_LOOKS: Record<string, SeverityLook> = {
  low: { Icon: TriangleAlert, iconClass: "text-yellow-400", frameClass: "border-yellow-500/50 bg-yellow-950/20" },
  medium: { Icon: CircleAlert, iconClass: "text-orange-400", frameClass: "border-orange-500/50 bg-orange-950/20" },
  high: { Icon: CircleX, iconClass: "text-red-400", frameClass: "border-red-500/50 bg-red-950/20" },
  critical: { Icon: Skull, iconClass: "text-red-500", frameClass: "border-red-500/70 bg-red-950/40 animate-pulse" },
};
const OTHER_LOOK: SeverityLook = {
  Icon: CircleAlert,
  iconClass: "text-neutral-400",
  frameClass: "border-neutral-500/50 bg-neutral-900/20",
};

function contextJson(context: AppError["context"]): string {
  try {
    return JSON.stringify(context, null, 2);
  } catch {
    // A circle or a bigint: the names at least.
    return Object.keys(context).join(", ");
  }
}

function title(record: AppError): string {
  return `${record.type.charAt(0).toUpperCase()}${record.type.slice(1)} Error`;
}

function ErrorCard({ record, onClosed }: { record: AppError; onClosed: () => void }) {
  const [leaving, setLeaving] = useState(false);
  const critical = record.severity === "critical";

  useEffect(() => {
    if (critical) return;
    const timer = setTimeout(() => setLeaving(true), ERROR_TOAST_HIDE_MS);
    return () => clearTimeout(timer);
  }, [critical]);
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(onClosed, ERROR_TOAST_FADE_MS);
    return () => clearTimeout(timer);
  }, [leaving, onClosed]);

  const { Icon, iconClass, frameClass } = SEVERITY_LOOKS[record.severity] ?? OTHER_LOOK;
  return (
    <div
      role="alert"
      data-severity={record.severity}
      className={`fixed end-4 top-4 z-[10000] w-[min(28rem,calc(100vw-2rem))] rounded-xl border p-3 text-neutral-100 shadow-lg backdrop-blur-md transition-opacity duration-300 ${frameClass} ${leaving ? "opacity-0" : "opacity-100"}`}
    >
      <div className="flex items-center gap-2">
        <Icon className={`size-5 shrink-0 ${iconClass}`} aria-hidden />
        <h2 className="flex-1 text-sm font-semibold">{title(record)}</h2>
        <button type="button" aria-label="Fermer" className="rounded p-1 opacity-70 hover:opacity-100" onClick={() => setLeaving(true)}>
          <X className="size-4" aria-hidden />
        </button>
      </div>
      <p className="mt-1 text-sm">{record.message}</p>
      <details className="mt-2 text-xs text-neutral-300">
        <summary className="cursor-pointer">Détails techniques</summary>
        <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-words">
          {contextJson(record.context)}
        </pre>
      </details>
      <div className="mt-2 flex items-center justify-between text-xs text-neutral-400">
        <time dateTime={new Date(record.timestamp).toISOString()}>
          {new Date(record.timestamp).toLocaleTimeString()}
        </time>
        {critical && (
          <button
            type="button"
            className="ink-fixed rounded-md bg-red-600 px-3 py-1 text-xs font-medium text-white hover:bg-red-500"
            onClick={() => window.location.reload()}
          >
            Recharger
          </button>
        )}
      </div>
    </div>
  );
}

export function ErrorToast({ store }: { store?: ErrorStore }) {
  const { latestError, clearLatestError } = useErrorHandler(store);
  if (!latestError) return null;
  // A new record starts a fresh card with its own timers.
  return <ErrorCard key={latestError.id} record={latestError} onClosed={clearLatestError} />;
}
