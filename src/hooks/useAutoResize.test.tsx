import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAutoResize, type AutoResizeOptions } from "./useAutoResize";

const frames: FrameRequestCallback[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  frames.length = 0;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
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

  // A streaming fit runs in the frame after it is due; the fake clock draws a frame every 16 ms.
  const frameAfter = (ms: number) => ms + 16 - (ms % 16);
  it.each([
    // content changes at (ms after mount; the mount itself is at 0), fits due at
    [[0, 50, 100], [0, 150]],
    [[0, 200], [0, 200]],
    // The trailing call counts as the last call for the next change.
    [[0, 50, 100, 200], [0, 150, 300]],
    [[0, 100, 160], [0, 150, 300]],
  ])("while streaming with a 150 ms throttle, changes at %j give fits due at %j", (changes, due) => {
    const page = mount({ isRealtime: true, throttleMs: 150, initialDelayMs: 10_000 });
    for (const [i, at] of changes.slice(1).entries()) {
      advance(at - (Date.now() - page.t0));
      page.setContent(`chunk ${i}`);
    }
    advance(1000);
    expect(page.calls).toEqual(due.map(frameAfter));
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

  it("while streaming, fits in the next frame, once for all the pieces written before it", () => {
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    const page = mount({ isRealtime: true, throttleMs: 150, initialDelayMs: 10_000 });
    expect(page.calls).toEqual([]);
    advance(200);
    page.setContent("one");
    page.setContent("two");
    expect(page.calls).toEqual([]);
    expect(frames).toHaveLength(1);
    act(() => frames.splice(0).forEach((f) => f(0)));
    expect(page.calls).toEqual([200]);
  });

  it("calls nothing after unmount, neither the pending throttled call nor the first paint one", () => {
    const page = mount({ isRealtime: true, throttleMs: 150 });
    advance(50);
    page.setContent("chunk");
    page.unmount();
    advance(1000);
    // Only the mount's fit, in its frame.
    expect(page.calls).toEqual([16]);
  });

  it("drops a fit still waiting for its frame at unmount", () => {
    const page = mount({ isRealtime: true, throttleMs: 150, initialDelayMs: 10_000 });
    page.unmount();
    advance(1000);
    expect(page.calls).toEqual([]);
  });
});
