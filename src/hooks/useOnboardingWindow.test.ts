import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { BAR_TOP_MARGIN, barPosition, useOnboardingWindow } from "./useOnboardingWindow";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const BAR_AT = 'set_position {"x":2780,"y":16}';
const MONITOR = { name: "X", size: { width: 2560, height: 1440 }, position: { x: 1920, y: 0 }, scaleFactor: 2, workArea: null };

/** The shell's window operations as the page calls them, with the monitor answers the test chooses. */
function shell({
  current = () => MONITOR as unknown,
  primary = () => MONITOR as unknown,
  scale = 2,
  firstSizeAfterMs = 0,
  settings = (): unknown => ({ hasSeenTutorial: false }),
} = {}) {
  const ops: string[] = [];
  let sized = false;
  const ipc = installFakeIpc((cmd, args) => {
    if (cmd === "get_settings") return settings();
    if (cmd.startsWith("plugin:window|")) {
      const op = cmd.slice("plugin:window|".length);
      if (op === "current_monitor") return current();
      if (op === "primary_monitor") return primary();
      if (op === "scale_factor") return scale;
      const value = (args as { value?: { Physical: unknown } } | undefined)?.value?.Physical;
      ops.push(value ? `${op} ${JSON.stringify(value)}` : op);
      if (op === "set_size" && !sized && firstSizeAfterMs > 0) {
        sized = true;
        return new Promise((resolve) => setTimeout(() => resolve(null), firstSizeAfterMs));
      }
      return null;
    }
    ops.push(cmd);
    return null;
  });
  return { ipc, ops };
}

describe("the main window around the flow", () => {
  it("covers its monitor at start, asking again while there is none, then the primary one", async () => {
    let asks = 0;
    const { ops } = shell({ current: () => (++asks <= 3 ? null : MONITOR) });
    renderHook(() => useOnboardingWindow(true));
    await wait(1000);
    expect(asks).toBe(4);
    expect(ops).toEqual(['set_size {"width":2560,"height":1440}', 'set_position {"x":1920,"y":0}']);
  });

  it("no monitor at all: the size stays", async () => {
    let asks = 0;
    const { ops } = shell({ current: () => (asks++, null), primary: () => null });
    renderHook(() => useOnboardingWindow(true));
    await wait(2000);
    expect(asks).toBe(11); // the first ask and ten more
    expect(ops).toEqual([]);
  });

  it.each([
    { what: "a first start, tutorial ahead", settings: () => ({ hasSeenTutorial: false }), covers: true },
    { what: "settings that cannot be read", settings: () => Promise.reject(new Error("store gone")), covers: true },
    { what: "a returning user, no tutorial ahead", settings: () => ({ hasSeenTutorial: true }), covers: false },
  ])("$what: covers its monitor $covers", async ({ settings, covers }) => {
    const { ops } = shell({ settings });
    renderHook(() => useOnboardingWindow(true));
    await wait(100);
    expect(ops).toEqual(covers ? ['set_size {"width":2560,"height":1440}', 'set_position {"x":1920,"y":0}'] : []);
  });

  it("a flow already past the tutorial does not cover the monitor", async () => {
    const { ops } = shell({ current: () => new Promise((resolve) => setTimeout(() => resolve(MONITOR), 50)) });
    const { result } = renderHook(() => useOnboardingWindow(true));
    act(() => result.current.onStepChange("update"));
    await wait(200);
    expect(ops.filter((op) => op.startsWith("set_size"))).toEqual(['set_size {"width":840,"height":116}']);
  });

  it("step windows: hidden main, the step's window opened, the one left closed first (at the end, once the bar is shown); the update step sizes the hidden bar at 420 × 58, centred near the top, and done shows it", async () => {
    const { ops } = shell();
    const { result } = renderHook(() => useOnboardingWindow(true));
    await wait(0);
    ops.length = 0;
    for (const step of ["loading", "auth", "permissions", "update"] as const) act(() => result.current.onStepChange(step));
    await wait(0);
    expect(ops).toEqual([
      "hide",
      "open_auth_window",
      "close_auth_window",
      "hide",
      "open_permissions_window",
      "close_permissions_window",
      "hide",
      "open_update_window",
      // Centred across the 2560-wide monitor at x 1920, 8 points (16 pixels) below its top.
      'set_size {"width":840,"height":116}',
      BAR_AT,
    ]);
    expect(result.current.drawHubAhead).toBe(true);
    expect(result.current.showHub).toBe(false);
    ops.length = 0;
    act(() => result.current.onStepChange("done"));
    await wait(0);
    expect(result.current.showHub).toBe(true);
    await wait(50);
    // Placed again once shown, for the window manager that placed it itself; the update window,
    // hidden, goes after.
    expect(ops).toEqual(["show", BAR_AT, "close_update_window"]);
  });

  it("a cover still under way when the flow ends lands before the bar's size and place, not after", async () => {
    const { ops } = shell({ firstSizeAfterMs: 100 });
    const { result } = renderHook(() => useOnboardingWindow(true));
    await wait(0);
    for (const step of ["loading", "done"] as const) act(() => result.current.onStepChange(step));
    await wait(300);
    expect(ops).toEqual([
      'set_size {"width":2560,"height":1440}',
      'set_position {"x":1920,"y":0}',
      "hide",
      'set_size {"width":840,"height":116}',
      BAR_AT,
      "show",
      BAR_AT,
    ]);
  });

  it("a hidden window, which gets no animation frame, is shown once, after the bar is drawn, with no timer waited for", async () => {
    const frames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    const { ipc, ops } = shell();
    const { result } = renderHook(() => useOnboardingWindow(true));
    await wait(0);
    const drawnWhenShown: boolean[] = [];
    const answer = ipc.invoke.getMockImplementation();
    ipc.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      if (cmd === "plugin:window|show") drawnWhenShown.push(result.current.showHub);
      return answer?.(cmd, args as Record<string, unknown> | undefined);
    });
    act(() => result.current.onStepChange("done"));
    await wait(0);
    expect(ops.filter((op) => op === "show")).toEqual(["show"]);
    expect(drawnWhenShown).toEqual([true]);
    expect(vi.getTimerCount()).toBe(0);
    frames.mockRestore();
  });

  it("a failing resize before the bar still shows it", async () => {
    const { ipc, ops } = shell();
    const { result } = renderHook(() => useOnboardingWindow(true));
    await wait(0);
    ipc.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "plugin:window|scale_factor") throw new Error("window gone");
      if (cmd === "plugin:window|show") ops.push("show");
      return null;
    });
    act(() => result.current.onStepChange("done"));
    await wait(50);
    expect(result.current.showHub).toBe(true);
    expect(ops.at(-1)).toBe("show");
  });

  it("with no monitor known the shell centres the bar", async () => {
    const { ops } = shell({ current: () => null, primary: () => null });
    const { result } = renderHook(() => useOnboardingWindow(true));
    act(() => result.current.onStepChange("done"));
    await wait(50);
    expect(ops.filter((op) => op !== "hide")).toEqual(['set_size {"width":840,"height":116}', "center", "show", "center"]);
  });

  it.each([
    ["tutorial:restart", true],
    ["auth:signed-out", false],
  ])("%s takes the bar away; the tutorial again covers the monitor", async (event, covers) => {
    const { ipc, ops } = shell();
    const { result } = renderHook(() => useOnboardingWindow(true));
    act(() => result.current.onStepChange("done"));
    await wait(50);
    expect(result.current.showHub).toBe(true);
    ops.length = 0;
    await act(async () => void (await ipc.emit(event)));
    await wait(0);
    expect(result.current.showHub).toBe(false);
    expect(ops.some((op) => op.startsWith("set_size"))).toBe(covers);
  });
});

describe("where the bar goes", () => {
  const monitor = (x: number, y: number, width: number, height: number, work: [number, number, number, number] | null) => ({
    name: "M",
    position: { x, y },
    size: { width, height },
    scaleFactor: 1,
    workArea: work && { position: { x: work[0], y: work[1] }, size: { width: work[2], height: work[3] } },
  });
  it.each([
    ["a bare 1920 × 1080 screen", monitor(0, 0, 1920, 1080, [0, 0, 1920, 1080]), 1, { x: 750, y: BAR_TOP_MARGIN }],
    ["a 32-pixel panel at the top", monitor(0, 0, 1920, 1080, [0, 32, 1920, 1048]), 1, { x: 750, y: 32 + BAR_TOP_MARGIN }],
    ["a dock on the left", monitor(0, 0, 1920, 1080, [64, 0, 1856, 1080]), 1, { x: 782, y: BAR_TOP_MARGIN }],
    ["the second monitor, at scale 2", monitor(1920, 0, 2560, 1440, [1920, 48, 2560, 1392]), 2, { x: 2780, y: 48 + 2 * BAR_TOP_MARGIN }],
    ["no work area known", monitor(100, 200, 1000, 800, null), 1, { x: 390, y: 200 + BAR_TOP_MARGIN }],
  ])("%s", (_name, m, scale, want) => {
    expect(barPosition(m as Parameters<typeof barPosition>[0], { width: 420 * scale, height: 58 * scale }, scale)).toEqual(want);
  });
});
