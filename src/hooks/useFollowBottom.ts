import { useEffect, useRef, type DependencyList, type RefObject } from "react";

/**
 * Keeps a scroll box at its end while `follow` says so, whenever `deps`
 * change. The end is found in the next animation frame, once for everything
 * written before it: reading the box's height right after each streamed
 * piece would lay the page out once per piece instead of once per frame.
 */
export function useFollowBottom(box: RefObject<HTMLElement | null>, follow: RefObject<boolean>, deps: DependencyList): void {
  const frame = useRef<number | null>(null);
  useEffect(() => {
    if (frame.current !== null || !follow.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const element = box.current;
      if (element && follow.current) element.scrollTop = element.scrollHeight;
    });
    // The list is the caller's: what, when it changes, may grow the box.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- passed through
  }, deps);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
}
