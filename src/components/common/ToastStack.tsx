import { useCallback, useEffect, useState } from "react";
import { CircleAlert, CircleCheck, CircleX, Info, X, type LucideIcon } from "lucide-react";
import { useTranslation } from "../../i18n";
import type { Toast, ToastType } from "../../contexts/toastTypes";

// The window's toasts, in the bottom end corner, newest at the bottom.

export const TOAST_ENTER_DELAY_MS = 10;
export const TOAST_EXIT_MS = 300;

const TOAST_KINDS: Record<ToastType, { Icon: LucideIcon; iconClass: string }> = {
  success: { Icon: CircleCheck, iconClass: "text-emerald-300" },
  error: { Icon: CircleX, iconClass: "text-rose-400" },
  warning: { Icon: CircleAlert, iconClass: "text-amber-400" },
  info: { Icon: Info, iconClass: "text-sky-400" },
};

type Phase = "entering" | "shown" | "leaving";

const PHASE_CLASSES: Record<Phase, string> = {
  entering: "opacity-0 ltr:translate-x-6 rtl:-translate-x-6",
  shown: "opacity-100 translate-x-0 scale-100",
  leaving: "opacity-0 ltr:translate-x-6 rtl:-translate-x-6 scale-95",
};

function ToastCard({ toast }: { toast: Toast }) {
  const { tc } = useTranslation();
  const [phase, setPhase] = useState<Phase>("entering");
  const { id, onRemove, duration } = toast;
  const leave = useCallback(() => setPhase("leaving"), []);

  useEffect(() => {
    const timer = setTimeout(() => setPhase((p) => (p === "entering" ? "shown" : p)), TOAST_ENTER_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  useEffect(() => {
    const timer = setTimeout(leave, duration);
    return () => clearTimeout(timer);
  }, [duration, leave]);
  useEffect(() => {
    if (phase !== "leaving") return;
    const timer = setTimeout(() => onRemove(id), TOAST_EXIT_MS);
    return () => clearTimeout(timer);
  }, [phase, id, onRemove]);

  const { Icon, iconClass } = TOAST_KINDS[toast.type] ?? TOAST_KINDS.info;
  return (
    <div
      role="status"
      data-toast-type={toast.type}
      className={`pointer-events-auto flex w-[min(24rem,calc(100vw-2rem))] items-center gap-3 rounded-xl bg-[color-mix(in_srgb,var(--theme-muted)_35%,transparent)] p-3 text-(--theme-text) shadow-lg backdrop-blur-md transition-all duration-300 ${PHASE_CLASSES[phase]}`}
    >
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-white/10">
        <Icon className={`size-4 ${iconClass}`} aria-hidden />
      </span>
      {/* The message takes the toast's own text colour: the light theme's
          secondary grey on its grey fill reads at about 2:1. */}
      <p className="min-w-0 flex-1 text-sm text-(--theme-text)">{toast.message}</p>
      {toast.action && (
        <button
          type="button"
          className="shrink-0 text-sm font-medium text-(--theme-accent) hover:underline"
          onClick={() => {
            toast.action?.onClick();
            leave();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button
        type="button"
        aria-label={tc("close")}
        className="shrink-0 rounded-full p-1 opacity-70 hover:opacity-100"
        onClick={leave}
      >
        <X className="size-4" aria-hidden />
      </button>
    </div>
  );
}

export function ToastStack({ toasts }: { toasts: readonly Toast[] }) {
  if (toasts.length === 0) return null;
  // The list is newest first; the column is reversed so the newest sits at the bottom.
  return (
    <div className="pointer-events-none fixed end-4 bottom-4 z-[9999] flex flex-col-reverse gap-2">
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
