import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAutoResize, type AutoResizeOptions } from "./useAutoResize";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = (ms: number) => {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
};

/** Renders the hook with `content` as its only dependency; `calls` holds when triggerResize ran (ms after mount). */
function mount(options: Omit<AutoResizeOptions, "deps" | "triggerResize"> = {}) {
  const t0 = Date.now();
  const calls: number[] = [];
  const triggerResize = vi.fn((): void => {
    calls.push(Date.now() - t0);
  });
  const initialProps: { content: string; trigger: () => void } = { content: "", trigger: triggerResize };
  const hook = renderHook(
    ({ content, trigger }) => useAutoResize({ ...options, triggerResize: trigger, deps: [content] }),
    { initialProps },
  );
  const setContent = (content: string, trigger: () => void = triggerResize) => hook.rerender({ content, trigger });
  return { calls, triggerResize, setContent, unmount: hook.unmount, t0 };
}

describe("useAutoResize", () => {
  it("fits at once on mount and on every change, and once more after the first paint delay", () => {
    const page = mount();
    expect(page.calls).toEqual([0]);
    advance(299);
    expect(page.calls).toEqual([0]);
    advance(1);
    expect(page.calls).toEqual([0, 300]);

    page.setContent("hello");
    expect(page.calls).toEqual([0, 300, 300]);
    page.setContent("hello");
    advance(1000);
    expect(page.calls).toEqual([0, 300, 300]);
  });

  it.each([
    // content changes at (ms after mount; the mount itself is at 0), calls expected at
    [[0, 50, 100], [0, 150]],
    [[0, 200], [0, 200]],
    // The trailing call counts as the last call for the next change.
    [[0, 50, 100, 200], [0, 150, 300]],
    [[0, 100, 160], [0, 150, 300]],
  ])("while streaming with a 150 ms throttle, changes at %j give calls at %j", (changes, expected) => {
    const page = mount({ isRealtime: true, throttleMs: 150, initialDelayMs: 10_000 });
    for (const [i, at] of changes.slice(1).entries()) {
      advance(at - (Date.now() - page.t0));
      page.setContent(`chunk ${i}`);
    }
    advance(1000);
    expect(page.calls).toEqual(expected);
  });

  it("restarts the first paint delay for a new triggerResize and calls only the new one", () => {
    const page = mount({ isRealtime: true });
    const next = vi.fn();
    advance(200);
    page.setContent("", next);
    advance(299);
    expect(page.triggerResize).toHaveBeenCalledTimes(1);
    expect(next).not.toHaveBeenCalled();
    advance(1);
    expect(page.triggerResize).toHaveBeenCalledTimes(1);
    expect(next).toHaveBeenCalledTimes(1);
  });

  it("calls nothing after unmount, neither the pending throttled call nor the first paint one", () => {
    const page = mount({ isRealtime: true, throttleMs: 150 });
    advance(50);
    page.setContent("chunk");
    page.unmount();
    advance(1000);
    expect(page.calls).toEqual([0]);
  });
});
