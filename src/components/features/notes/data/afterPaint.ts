// Work the window's first frame does not show (the sidebar's folders and tag
// counts) waits until that frame is on screen: run before it, each render
// it causes delays the frame.

/** A page drawing no frames (a hidden window) runs the work after this long. */
export const AFTER_PAINT_LATEST_MS = 200;

/**
 * Runs `fn` once the frame being drawn now has been painted (in the task
 * after the next animation frame), or after `latestMs` when no frame comes.
 * Returns what cancels it.
 */
export function afterNextPaint(fn: () => void, latestMs = AFTER_PAINT_LATEST_MS): () => void {
  let done = false;
  let next: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  const latest = setTimeout(run, latestMs);
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => (next = setTimeout(run, 0))) : null;
  return () => {
    done = true;
    clearTimeout(latest);
    if (next !== undefined) clearTimeout(next);
    if (frame !== null) cancelAnimationFrame(frame);
  };
}
