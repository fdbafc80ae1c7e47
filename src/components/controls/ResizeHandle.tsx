import { useEffect, useRef, useState } from "react";
import { currentWindow } from "../../lib/ipc";
import { logger } from "../../lib/logger";
import { liveResizeWindow } from "../../lib/windowResize";

export interface ResizeHandleProps {
  minWidth: number;
  maxWidth: number;
  minHeight: number;
  maxHeight: number;
  onResizeStart?: () => void;
}

interface Start {
  mouseX: number;
  mouseY: number;
  width: number;
  height: number;
}

const START_DISTANCE = 3;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The grip in the bottom end corner: the window follows the pointer while it is held. */
export function ResizeHandle({ minWidth, maxWidth, minHeight, maxHeight, onResizeStart }: ResizeHandleProps) {
  const [hover, setHover] = useState(false);
  const start = useRef<Start | null>(null);
  const started = useRef(false);
  const latestEvent = useRef<MouseEvent | null>(null);
  const frame = useRef<number | null>(null);
  const onStart = useRef(onResizeStart);
  onStart.current = onResizeStart;

  useEffect(() => {
    const cancelFrame = () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
    const step = () => {
      frame.current = null;
      const event = latestEvent.current;
      const from = start.current;
      if (event === null || from === null) return;
      if (!started.current && Math.hypot(event.screenX - from.mouseX, event.screenY - from.mouseY) >= START_DISTANCE) {
        started.current = true;
        onStart.current?.();
      }
      const width = clamp(from.width + (event.screenX - from.mouseX), minWidth, maxWidth);
      const height = clamp(from.height + (event.screenY - from.mouseY), minHeight, maxHeight);
      void liveResizeWindow(width, height);
    };
    const move = (event: MouseEvent) => {
      if (start.current === null) return;
      latestEvent.current = event;
      if (frame.current === null) frame.current = requestAnimationFrame(step);
    };
    const up = () => {
      if (start.current === null) return;
      start.current = null;
      started.current = false;
      cancelFrame();
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      cancelFrame();
    };
  }, [minWidth, maxWidth, minHeight, maxHeight]);

  const down = (event: React.MouseEvent) => {
    event.preventDefault();
    const { screenX, screenY } = event;
    const win = currentWindow();
    Promise.all([win.innerSize(), win.scaleFactor()])
      .then(([size, scale]) => {
        const factor = scale > 0 ? scale : 1;
        start.current = { mouseX: screenX, mouseY: screenY, width: size.width / factor, height: size.height / factor };
      })
      .catch((error: unknown) => logger.error("❌ Failed to start manual resize:", {}, error));
  };

  return (
    // A pointer's grip on the window's corner: no control of its own.
    <div
      role="presentation"
      className="no-drag absolute right-0 bottom-0 z-10 size-10 cursor-nwse-resize"
      title="Redimensionner"
      data-testid="resize-handle"
      onMouseDown={down}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <svg viewBox="0 0 40 40" className="pointer-events-none size-full" aria-hidden="true">
        <path
          d="M 8 34 A 26 26 0 0 0 34 8"
          fill="none"
          strokeWidth={6}
          strokeLinecap="round"
          stroke="white"
          strokeOpacity={hover ? 0.7 : 0.15}
          style={{ transition: "stroke-opacity 150ms" }}
        />
      </svg>
    </div>
  );
}
