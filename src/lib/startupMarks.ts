// Marks on the page's performance timeline for the moments a start goes
// through (the flow's steps, the bar shown). Each carries the wall clock in
// its detail: a benchmark compares it with the process's own start, and
// performance.timeOrigin has proved unreliable for that on a loaded machine.

export const BAR_SHOWN_MARK = "kiru:bar-shown";
/** The notes window's early list is back (parsed into its summaries). */
export const NOTES_LIST_MARK = "kiru:notes-list";
/** The notes grid's first rows are in the document (set once per page). */
export const NOTES_ROWS_MARK = "kiru:notes-rows";

export function markStartup(name: string): void {
  try {
    performance.mark(name, { detail: { at: Date.now() } });
  } catch {
    // A page without the timeline (or an older engine) simply has no marks.
  }
}

/**
 * Runs `fn` in a task of its own, queued now: after whatever the page has
 * already queued (a render, its effects), with no timer involved, so a
 * hidden page, whose timers the engine may slow down, runs it as promptly.
 */
export function queueTask(fn: () => void): void {
  if (typeof MessageChannel === "undefined") {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}
