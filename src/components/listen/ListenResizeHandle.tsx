import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "../../i18n";
import { cn } from "../../lib/utils";

export interface ListenResizeHandleProps {
  onPointerDown: (event: PointerEvent<HTMLButtonElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => void;
}

type Direction = "left" | "right" | null;

/** The grip between the answers and the side panel; the width itself is the window's. */
export function ListenResizeHandle({ onPointerDown, onKeyDown }: ListenResizeHandleProps) {
  const { t } = useTranslation();
  const [direction, setDirection] = useState<Direction>(null);
  const [hover, setHover] = useState(false);
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);

  const down = (event: PointerEvent<HTMLButtonElement>) => {
    onPointerDown(event);
    let lastX = event.clientX;
    const move = (e: globalThis.PointerEvent) => {
      if (Math.abs(e.clientX - lastX) < 2) return;
      setDirection(e.clientX < lastX ? "left" : "right");
      lastX = e.clientX;
    };
    const up = () => {
      setDirection(null);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      cleanup.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up, { once: true });
    cleanup.current = up;
  };

  const shown = direction !== null || hover;
  return (
    <button
      type="button"
      aria-label={t("listen", "resize_side_panel", "Resize side panel")}
      title={t("listen", "resize_side_panel_hint", "Drag to resize side panel")}
      data-testid="listen-panel-handle"
      data-direction={direction ?? "none"}
      onPointerDown={down}
      onKeyDown={onKeyDown}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      className="no-drag group relative flex w-4 shrink-0 cursor-col-resize items-center justify-center self-stretch"
    >
      <span className="h-10 w-0.5 rounded bg-(--theme-text-muted,#888) group-hover:bg-(--theme-text-secondary,#ccc)" />
      <ChevronLeft size={14} className={cn("absolute -left-1 transition-opacity duration-150", shown && direction !== "right" ? "opacity-100" : "opacity-0")} />
      <ChevronRight size={14} className={cn("absolute -right-1 transition-opacity duration-150", shown && direction !== "left" ? "opacity-100" : "opacity-0")} />
    </button>
  );
}
