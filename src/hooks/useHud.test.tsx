import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { activeIconOf, useDockZoneHighlight, useHudWindowToggles, useWindowVisibilityFlags } from "./useHud";

afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

describe("useHudWindowToggles", () => {
  it("drops a second settings click within 300 ms; a later one closes the panel", async () => {
    vi.useFakeTimers();
    const ipc = installFakeIpc();
    const { result } = renderHook(() => useHudWindowToggles());
    await act(async () => result.current.handlePanelClick());
    await act(async () => vi.advanceTimersByTimeAsync(200));
    await act(async () => result.current.handlePanelClick());
    expect(ipc.callsOf("open_panel_window")).toHaveLength(1);
    expect(result.current.windowStates.panel).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(200));
    await act(async () => result.current.handlePanelClick());
    expect(ipc.callsOf("close_panel_window")).toHaveLength(1);
    expect(result.current.windowStates.panel).toBe(false);
  });

  it("opens listen by command and closes it by asking the listen page; a failed open flips back", async () => {
    let fail = false;
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "open_listen_window" && fail) throw "window creation failed";
      return null;
    });
    const { result } = renderHook(() => useHudWindowToggles());
    await act(async () => result.current.handleNotesClick());
    await act(async () => result.current.handleListenClick());
    expect(result.current.windowStates).toMatchObject({ listen: true, notes: false });
    await act(async () => result.current.handleListenClick());
    expect(result.current.windowStates.listen).toBe(false);
    const bridge = window.__KIRU_IPC__!;
    expect(bridge.emitTo).toHaveBeenCalledWith("listen", "listen:close-requested", undefined);
    fail = true;
    await act(async () => result.current.handleListenClick());
    expect(result.current.windowStates.listen).toBe(false);
    expect(ipc.callsOf("open_listen_window")).toHaveLength(2);
  });

  it.each([
    [{ notes: true, panel: true, input: true }, "notes"],
    [{ panel: true, input: true }, "panel"],
    [{ input: true, listen: true }, "input"],
    [{ context: true }, "vision"],
    [{ listen: true }, "listen"],
    [{}, "none"],
  ])("flags %j light %s", (flags, icon) => {
    const base = { listen: false, input: false, context: false, vision: false, panel: false, notes: false };
    expect(activeIconOf({ ...base, ...flags })).toBe(icon);
  });
});

describe("bar events", () => {
  it("visibility events set the named flags; dock zones light the middle or right section", async () => {
    const ipc = installFakeIpc();
    const visibility = renderHook(() => useWindowVisibilityFlags());
    const zones = renderHook(() => useDockZoneHighlight());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
      await ipc.emit("window-visibility-changed", { window: "listen", visible: true });
      await ipc.emit("window-visibility-changed", { window: "unknown", visible: true });
      await ipc.emit("dock-zone-changed", { windowType: "listen", inZone: true });
      await ipc.emit("dock-zone-changed", { windowType: "notes", inZone: true });
    });
    expect(visibility.result.current).toMatchObject({ listen: true, input: false });
    expect(visibility.result.current).not.toHaveProperty("unknown");
    expect(zones.result.current).toEqual({ left: false, middle: true, right: true });
    await act(async () => ipc.emit("dock-zone-changed", { dragEnded: true }));
    expect(zones.result.current).toEqual({ left: false, middle: false, right: false });
  });
});
