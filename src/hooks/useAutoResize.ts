import { useEffect, useRef, type DependencyList } from "react";

export interface AutoResizeOptions {
  triggerResize: () => void;
  deps: DependencyList;
  /** Content streaming in: calls are throttled to one per `throttleMs`. */
  isRealtime?: boolean;
  initialDelayMs?: number;
  throttleMs?: number;
}

/** Fits the window to its content once after the first paint and whenever `deps` change. */
export function useAutoResize({ triggerResize, deps, isRealtime = false, initialDelayMs = 300, throttleMs = 100 }: AutoResizeOptions): void {
  const last = useRef(0);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(triggerResize);
  latest.current = triggerResize;

  useEffect(() => {
    const timer = setTimeout(() => triggerResize(), initialDelayMs);
    return () => clearTimeout(timer);
  }, [initialDelayMs, triggerResize]);

  useEffect(() => {
    if (!isRealtime) {
      latest.current();
      return;
    }
    const since = Date.now() - last.current;
    if (since >= throttleMs) {
      last.current = Date.now();
      latest.current();
      return;
    }
    if (pending.current !== null) clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = null;
      last.current = Date.now();
      latest.current();
    }, throttleMs - since);
    // The options are read afresh whenever the caller's content changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the list is the caller's, passed through
  }, deps);

  useEffect(
    () => () => {
      if (pending.current !== null) clearTimeout(pending.current);
    },
    [],
  );
}
