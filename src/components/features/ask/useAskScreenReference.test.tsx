import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { STATUS_POLL_MS, useAskScreenReference } from "./useAskScreenReference";

beforeAll(loadEnglishTexts);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

/** `times` polls, each in its own act, so each answer gets its own chance to redraw. */
async function poll(times: number): Promise<void> {
  for (let i = 0; i < times; i += 1) await act(async () => void (await vi.advanceTimersByTimeAsync(STATUS_POLL_MS)));
}

describe("the screen watch status poll", () => {
  it("draws the view again only when the status changes, not at every poll", async () => {
    let answer: unknown = { active: false, frames: [], manualFrame: null, error: null };
    // Each answer is a fresh object, as every reply through the bridge is.
    const ipc = installFakeIpc((cmd) => (cmd === "screen_watch_status" ? structuredClone(answer) : cmd === "list_capture_monitors" ? [] : null));
    let renders = 0;
    const { result } = renderHook(
      () => {
        renders += 1;
        return useAskScreenReference();
      },
      { wrapper },
    );
    await poll(2);
    const settled = renders;
    await poll(10);
    expect(ipc.callsOf("screen_watch_status").length).toBeGreaterThanOrEqual(10);
    // React may run the component once more before it bails out of an unchanged state; never once per poll.
    expect(renders - settled).toBeLessThanOrEqual(1);

    answer = { active: true, frames: [{ id: "f1", capturedAt: 5 }], manualFrame: null, error: null };
    await poll(1);
    expect(result.current.status.frames).toEqual([{ id: "f1", capturedAt: 5 }]);
    const seenFrame = renders;
    await poll(5);
    expect(renders - seenFrame).toBeLessThanOrEqual(1);

    answer = { active: true, frames: [{ id: "f1", capturedAt: 5 }, { id: "f2", capturedAt: 6 }], manualFrame: { id: "f2", capturedAt: 6 }, error: null };
    await poll(1);
    expect(result.current.status.frames.map((f) => f.id)).toEqual(["f1", "f2"]);
    expect(result.current.status.manualFrame?.id).toBe("f2");
  });

  it("rests while the page is hidden and asks at once when it is shown again", async () => {
    let visibility: DocumentVisibilityState = "visible";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    try {
      const ipc = installFakeIpc((cmd) =>
        cmd === "screen_watch_status" ? { active: false, frames: [], manualFrame: null, error: null } : cmd === "list_capture_monitors" ? [] : null,
      );
      renderHook(() => useAskScreenReference(), { wrapper });
      await poll(2);
      const whileVisible = ipc.callsOf("screen_watch_status").length;
      expect(whileVisible).toBeGreaterThanOrEqual(2);

      visibility = "hidden";
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
      await poll(5);
      expect(ipc.callsOf("screen_watch_status").length).toBe(whileVisible);

      visibility = "visible";
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
      expect(ipc.callsOf("screen_watch_status").length).toBe(whileVisible + 1);
    } finally {
      spy.mockRestore();
    }
  });

  it("a status without a frame list is taken as it comes, never compared into a crash", async () => {
    installFakeIpc((cmd) => (cmd === "screen_watch_status" ? { active: true, error: null } : cmd === "list_capture_monitors" ? [] : null));
    const { result } = renderHook(() => useAskScreenReference(), { wrapper });
    await poll(3);
    expect(result.current.status.active).toBe(true);
  });
});
