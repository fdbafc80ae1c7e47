import { AlertCircle, CheckCircle2, Info, XCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { notchApi, type NotchNotificationPayload } from "../../../lib/api/notchApi";
import { cn } from "../../../lib/utils";

// The strip under the notch (route "notch"), where toasts go on a screen with one.

const LOOK = {
  success: { icon: CheckCircle2, badge: "bg-emerald-500/20 text-emerald-400" },
  error: { icon: XCircle, badge: "bg-rose-500/20 text-rose-400" },
  warning: { icon: AlertCircle, badge: "bg-amber-500/20 text-amber-400" },
  info: { icon: Info, badge: "bg-sky-500/20 text-sky-400" },
} as const;

export function NotchNotification() {
  const [shown, setShown] = useState<NotchNotificationPayload | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const close = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setOpen(false);
    notchApi.setInteractive(false).catch(() => {});
  };

  useEffect(() => {
    let live = true;
    let off: (() => void) | null = null;
    Promise.resolve()
      .then(() =>
        notchApi.onNotification((payload) => {
          if (!payload || typeof payload.message !== "string") return;
          if (timer.current !== null) clearTimeout(timer.current);
          setShown(payload);
          setOpen(true);
          notchApi.setInteractive(true).catch(() => {});
          const duration = Number.isFinite(payload.durationMs) && payload.durationMs > 0 ? payload.durationMs : 4000;
          timer.current = setTimeout(() => {
            timer.current = null;
            setOpen(false);
            notchApi.setInteractive(false).catch(() => {});
          }, duration);
        }),
      )
      .then(
        (unlisten) => {
          if (live) off = unlisten;
          else unlisten();
        },
        () => {},
      );
    return () => {
      live = false;
      off?.();
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  if (!shown) return <div data-testid="notch-strip" data-open="false" className="pointer-events-none h-full w-full" />;
  const look = LOOK[shown.notifType] ?? LOOK.info;
  const Icon = look.icon;
  return (
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions -- the strip's window never takes focus; a click only closes it before its timer does
    <div
      data-testid="notch-strip"
      data-open={open ? "true" : "false"}
      data-type={shown.notifType}
      onClick={open ? close : undefined}
      className={cn(
        "flex w-full origin-top items-center gap-2 rounded-b-[14px] bg-black px-3 py-1.5 text-white transition-transform duration-250",
        open ? "scale-100" : "pointer-events-none scale-0",
      )}
    >
      <span className={cn("flex size-6 shrink-0 items-center justify-center rounded-full", look.badge)}>
        <Icon size={14} />
      </span>
      <span className={cn("min-w-0 truncate text-xs transition-opacity duration-250", open ? "opacity-100" : "opacity-0")}>{shown.message}</span>
    </div>
  );
}
