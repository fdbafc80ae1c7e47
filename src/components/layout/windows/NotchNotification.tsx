import { AlertCircle, CheckCircle2, Info, XCircle } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { notchApi, type NotchNotificationPayload } from "../../../lib/api/notchApi";
import { cn } from "../../../lib/utils";
import { stripDurationMs, stripLook } from "./hudMotion";

// The strip under the notch (route "notch"), where toasts go on a screen with one.

const LOOK = {
  success: { icon: CheckCircle2, badge: "bg-emerald-500/20 text-emerald-400" },
  error: { icon: XCircle, badge: "bg-rose-500/20 text-rose-400" },
  warning: { icon: AlertCircle, badge: "bg-amber-500/20 text-amber-400" },
  info: { icon: Info, badge: "bg-sky-500/20 text-sky-400" },
} as const;

/** "starting": a new message drawn closed for one layout, so its opening runs from the start. */
type Phase = "starting" | "open" | "closed";

interface Shown {
  payload: NotchNotificationPayload;
  serial: number;
}

export function NotchNotification() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [phase, setPhase] = useState<Phase>("closed");
  const [textWidth, setTextWidth] = useState(0);
  const text = useRef<HTMLSpanElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const serial = useRef(0);

  const close = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setPhase("closed");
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
          serial.current += 1;
          setShown({ payload, serial: serial.current });
          setPhase("starting");
          notchApi.setInteractive(true).catch(() => {});
          timer.current = setTimeout(() => {
            timer.current = null;
            setPhase("closed");
            notchApi.setInteractive(false).catch(() => {});
          }, stripDurationMs(payload.durationMs));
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

  // The message's full width is read once per message, while it is drawn
  // closed; that read also fixes the closed look, so the opening that follows
  // moves from it.
  useLayoutEffect(() => {
    if (phase !== "starting") return;
    setTextWidth(text.current?.scrollWidth ?? 0);
    setPhase("open");
  }, [phase, shown?.serial]);

  if (!shown) return <div data-testid="notch-strip" data-open="false" className="pointer-events-none h-full w-full" />;
  const look = LOOK[shown.payload.notifType] ?? LOOK.info;
  const Icon = look.icon;
  const open = phase !== "closed";
  const styles = stripLook(open, textWidth, phase === "starting");
  return (
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions -- the strip's window never takes focus; a click only closes it before its timer does
    <div
      data-testid="notch-strip"
      data-open={open ? "true" : "false"}
      data-type={shown.payload.notifType}
      onClick={open ? close : undefined}
      style={styles.band}
      className={cn("flex w-full origin-top items-center gap-2 rounded-b-[14px] bg-black px-3 py-1.5 text-white", !open && "pointer-events-none")}
    >
      <span className={cn("flex size-6 shrink-0 items-center justify-center rounded-full", look.badge)}>
        <Icon size={14} />
      </span>
      <span data-testid="notch-text-box" className="block min-w-0 overflow-hidden" style={styles.width}>
        <span ref={text} className="block truncate text-xs" style={styles.text}>
          {shown.payload.message}
        </span>
      </span>
    </div>
  );
}
