import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { getAppLogger } from "./logger";
import { liveResizeWindow, resizeWindow, resizeWindowHeight, resizeWindowWidth } from "./windowResize";

interface Size {
  width: number;
  height: number;
}

/**
 * The page's own window as the shell reports it, in physical pixels. A
 * requested size goes through `apply` (the window manager's answer; null:
 * it never takes the size), `applyAfterMs` later. An operation put in
 * `failing` fails once.
 */
function fakeWindow({
  width,
  height,
  scale = 1,
  apply = (requested: Size): Size | null => requested,
  applyAfterMs = 0,
}: Size & { scale?: number; apply?: (requested: Size) => Size | null; applyAfterMs?: number }) {
  const size = { width, height };
  const sets: Size[] = [];
  const failing = new Set<string>();
  const ipc = installFakeIpc((cmd, args) => {
    if (!cmd.startsWith("plugin:window|")) return null;
    const op = cmd.slice("plugin:window|".length);
    if (failing.delete(op)) throw new Error(`${op} refused`);
    if (op === "inner_size") return { ...size };
    if (op === "scale_factor") return scale;
    if (op === "set_size") {
      const requested = (args as { value: { Physical: Size } }).value.Physical;
      sets.push(requested);
      const applied = apply(requested);
      if (applied !== null) {
        if (applyAfterMs > 0) setTimeout(() => Object.assign(size, applied), applyAfterMs);
        else Object.assign(size, applied);
      }
    }
    return null;
  });
  return { ipc, size, sets, failing };
}

/** Tracks whether a promise has settled, without awaiting it. */
function track(promise: Promise<void>) {
  const state = { done: false, rejected: false };
  promise.then(
    () => (state.done = true),
    () => (state.rejected = true),
  );
  return state;
}

const errors = () =>
  getAppLogger()
    .getRecentLogs(1000)
    .filter((entry) => entry.message.startsWith("❌"));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  getAppLogger().clearLogs();
});
afterEach(async () => {
  // The queue outlives a test: let whatever a failing test left in it finish.
  await vi.advanceTimersByTimeAsync(5000);
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeIpc();
});

describe("resizeWindow", () => {
  it.each([
    // scale, window (physical), call, size sent (physical)
    [1, { width: 400, height: 300 }, () => resizeWindowHeight(500), { width: 400, height: 500 }],
    [2, { width: 800, height: 600 }, () => resizeWindowHeight(500), { width: 800, height: 1000 }],
    [2, { width: 800, height: 600 }, () => resizeWindowWidth(450), { width: 900, height: 600 }],
    [1.5, { width: 600, height: 450 }, () => resizeWindow(401, 333), { width: 602, height: 500 }],
  ])("at scale %d, keeps the dimension left out and sends physical pixels", async (scale, start, call, sent) => {
    const win = fakeWindow({ ...start, scale });
    await call();
    expect(win.sets).toEqual([sent]);
    expect(win.size).toEqual(sent);
    expect(errors()).toEqual([]);
  });

  it("resolves once the window manager has applied the size, checking again every few milliseconds", async () => {
    const win = fakeWindow({ width: 800, height: 600, scale: 2, applyAfterMs: 110 });
    const job = track(resizeWindowHeight(500));
    await vi.advanceTimersByTimeAsync(109);
    expect(win.sets).toEqual([{ width: 800, height: 1000 }]);
    expect(job.done).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(job.done).toBe(true);
    expect(errors()).toEqual([]);
  });

  it.each([
    // physical height the window manager gives for a 500-pixel (logical) request at scale 2
    ["one logical pixel short", 998, true],
    ["one logical pixel over", 1002, true],
    ["two logical pixels over", 1004, false],
  ])("a window that ends %s (height %i at scale 2) counts as settled: %s", async (_name, appliedHeight, settles) => {
    fakeWindow({ width: 800, height: 600, scale: 2, apply: (requested) => ({ ...requested, height: appliedHeight }) });
    const job = track(resizeWindowHeight(500));
    await vi.advanceTimersByTimeAsync(0);
    expect(job.done).toBe(settles);
    await vi.advanceTimersByTimeAsync(1000);
    expect(job.done).toBe(true);
    expect(errors().length).toBe(settles ? 0 : 1);
  });

  it("gives up on a window that never takes the size after 800 ms, logs it and runs the next job", async () => {
    const win = fakeWindow({ width: 400, height: 300, apply: () => null });
    const first = track(resizeWindow(600, 500));
    const second = track(resizeWindowWidth(700));
    await vi.advanceTimersByTimeAsync(780);
    expect(first.done).toBe(false);
    expect(win.sets).toEqual([{ width: 600, height: 500 }]);
    expect(errors()).toEqual([]);

    await vi.advanceTimersByTimeAsync(40);
    expect(first).toEqual({ done: true, rejected: false });
    expect(errors()).toMatchObject([
      { message: "❌ Window resize did not settle in time", context: { targetWidth: 600, targetHeight: 500 } },
    ]);
    // The next job starts from the size the window really has.
    expect(win.sets).toEqual([
      { width: 600, height: 500 },
      { width: 700, height: 300 },
    ]);

    await vi.advanceTimersByTimeAsync(1000);
    expect(second).toEqual({ done: true, rejected: false });
  });

  it("runs quick calls one after the other: the second starts from the size the first settled on", async () => {
    const win = fakeWindow({ width: 400, height: 300, applyAfterMs: 50 });
    const first = track(resizeWindowWidth(500));
    const second = track(resizeWindowHeight(700));
    await vi.advanceTimersByTimeAsync(40);
    expect(win.sets).toEqual([{ width: 500, height: 300 }]);

    await vi.advanceTimersByTimeAsync(30);
    expect(first.done).toBe(true);
    expect(second.done).toBe(false);
    expect(win.sets).toEqual([
      { width: 500, height: 300 },
      { width: 500, height: 700 },
    ]);

    await vi.advanceTimersByTimeAsync(100);
    expect(second.done).toBe(true);
    expect(win.size).toEqual({ width: 500, height: 700 });
    expect(errors()).toEqual([]);
  });

  it.each(["inner_size", "scale_factor", "set_size"])(
    "when %s fails, logs the failure, resolves and lets the queue go on",
    async (op) => {
      const win = fakeWindow({ width: 400, height: 300 });
      win.failing.add(op);
      const failed = track(resizeWindowHeight(500));
      const next = resizeWindowHeight(600).then(() => win.size.height);
      await vi.advanceTimersByTimeAsync(0);
      expect(failed).toEqual({ done: true, rejected: false });
      expect(errors()).toMatchObject([{ message: "❌ Failed to resize window:", error: { message: `${op} refused` } }]);

      await vi.advanceTimersByTimeAsync(100);
      await expect(next).resolves.toBe(600);
    },
  );
});

describe("liveResizeWindow", () => {
  it("sets the size at once in physical pixels, without waiting behind a queued resize", async () => {
    const win = fakeWindow({ width: 800, height: 600, scale: 1.5, apply: () => null });
    const queued = track(resizeWindow(500, 400));
    await vi.advanceTimersByTimeAsync(100);
    const live = track(liveResizeWindow(401, 333));
    await vi.advanceTimersByTimeAsync(0);
    expect(live.done).toBe(true);
    expect(queued.done).toBe(false);
    expect(win.sets).toEqual([
      { width: 750, height: 600 },
      { width: 602, height: 500 },
    ]);

    await vi.advanceTimersByTimeAsync(1000);
    expect(queued.done).toBe(true);
  });

  it("logs a failing window call and still resolves", async () => {
    const win = fakeWindow({ width: 400, height: 300 });
    win.failing.add("set_size");
    await expect(liveResizeWindow(500, 400)).resolves.toBeUndefined();
    expect(errors()).toMatchObject([{ message: "❌ Failed to live-resize window:", error: { message: "set_size refused" } }]);
  });
});
