import { useEffect, useRef } from "react";
import { dockApi, type DockWindow } from "../lib/api/dockApi";
import { logger } from "../lib/logger";

// Moves a docked window with the pointer: a press on its drag area starts the
// dock drag, moves go out at most once per animation frame carrying the newest
// position, and the release ends it. Nothing is awaited, so a slow answer
// never holds the pointer back.

const ratio = () => (typeof window.devicePixelRatio === "number" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

function startsDrag(event: MouseEvent): boolean {
  if (event.button !== 0) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return false;
  return target.closest(".draggable-area") !== null && target.closest(".no-drag") === null;
}

export function useDockDrag(windowType: DockWindow | null | undefined, isDragging: boolean, setDragging: (value: boolean) => void): void {
  const dragging = useRef(isDragging);
  dragging.current = isDragging;
  const setter = useRef(setDragging);
  setter.current = setDragging;

  useEffect(() => {
    if (!windowType) return;
    let latest: MouseEvent | null = null;
    let frame: number | null = null;

    const sendMove = () => {
      frame = null;
      const event = latest;
      latest = null;
      if (!event) return;
      const r = ratio();
      dockApi.dragMove(windowType, event.screenX * r, event.screenY * r).catch((error: unknown) => logger.error("❌ Failed to move docked window:", {}, error));
    };
    const down = (event: MouseEvent) => {
      if (!startsDrag(event)) return;
      // Our own flag too: the caller's state reaches the ref only at its next render.
      dragging.current = true;
      setter.current(true);
      const r = ratio();
      dockApi.dragStart(windowType, event.screenX * r, event.screenY * r).catch((error: unknown) => logger.error("❌ Failed to start window dock drag:", {}, error));
      event.preventDefault();
    };
    const move = (event: MouseEvent) => {
      if (!dragging.current) return;
      latest = event;
      if (frame === null) frame = requestAnimationFrame(sendMove);
    };
    const up = () => {
      if (!dragging.current) return;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      latest = null;
      dockApi.dragEnd(windowType).catch((error: unknown) => logger.error("❌ Failed to end window dock drag:", {}, error));
      dragging.current = false;
      setter.current(false);
    };
    window.addEventListener("mousedown", down);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [windowType]);
}
