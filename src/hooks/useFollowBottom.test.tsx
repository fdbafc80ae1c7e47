import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFollowBottom } from "./useFollowBottom";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function setup(follow: boolean) {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  const cancelled: number[] = [];
  vi.stubGlobal("cancelAnimationFrame", (id: number) => cancelled.push(id));
  const element = document.createElement("div");
  let heightReads = 0;
  Object.defineProperty(element, "scrollHeight", {
    get: () => {
      heightReads += 1;
      return 900;
    },
  });
  const box = { current: element };
  const following = { current: follow };
  const hook = renderHook(({ text }) => useFollowBottom(box, following, [text]), { initialProps: { text: "a" } });
  return { frames, cancelled, element, following, hook, reads: () => heightReads };
}

describe("useFollowBottom", () => {
  it("reads the height once per frame, after every piece written before it", () => {
    const page = setup(true);
    page.hook.rerender({ text: "ab" });
    page.hook.rerender({ text: "abc" });
    expect(page.reads()).toBe(0);
    expect(page.frames).toHaveLength(1);
    page.frames.splice(0).forEach((f) => f(0));
    expect(page.reads()).toBe(1);
    expect(page.element.scrollTop).toBe(900);
    page.hook.rerender({ text: "abcd" });
    expect(page.frames).toHaveLength(1);
  });

  it("leaves the box where the reader put it", () => {
    const page = setup(true);
    page.following.current = false;
    page.frames.splice(0).forEach((f) => f(0));
    page.hook.rerender({ text: "ab" });
    expect(page.frames).toHaveLength(0);
    expect(page.reads()).toBe(0);
  });

  it("drops the waiting frame at unmount", () => {
    const page = setup(true);
    page.hook.unmount();
    expect(page.cancelled).toHaveLength(1);
  });
});
