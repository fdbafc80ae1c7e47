import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { useSettingsStore } from "../../../stores/settingsStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { formatShortcutForDisplay, HelpWindow } from "./HelpWindow";
import { HUB } from "./HUB";
import { NotchNotification } from "./NotchNotification";

// A busy machine can take seconds to settle a view: wait for evidence generously.

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

function drawBar() {
  const handlers = { onListenClick: vi.fn(), onInputClick: vi.fn(), onPanelClick: vi.fn(), onNotesClick: vi.fn(), onClose: vi.fn() };
  render(<HUB {...handlers} authState={{ isAuthenticated: true, isLoading: false }} />);
  return handlers;
}

describe("HUB", () => {
  it("hands each button to its handler and the close button to quit, without starting a drag", () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_version" ? "1.2.1" : null));
    const h = drawBar();
    for (const [name, handler] of [
      ["Listen", h.onListenClick],
      ["Ask", h.onInputClick],
      ["Notes", h.onNotesClick],
      ["Settings", h.onPanelClick],
    ] as const) {
      fireEvent.mouseDown(screen.getByRole("button", { name }), { button: 0 });
      fireEvent.click(screen.getByRole("button", { name }));
      expect(handler).toHaveBeenCalledTimes(1);
    }
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close" }), { button: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(h.onClose).toHaveBeenCalledTimes(1);
    expect(ipc.callsOf("hud_drag_start")).toEqual([]);
  });

  it("drags the bar from its cards, once per frame, and ends on release", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    const ipc = installFakeIpc();
    drawBar();
    fireEvent.mouseDown(screen.getByTestId("hud-grab-bar"), { button: 0, screenX: 10, screenY: 4 });
    fireEvent.mouseMove(window, { screenX: 20, screenY: 4 });
    fireEvent.mouseMove(window, { screenX: 30, screenY: 5 });
    frames.splice(0).forEach((f) => f(0));
    fireEvent.mouseUp(window);
    expect(ipc.callsOf("hud_drag_start")).toEqual([{ mouseX: 10, mouseY: 4 }]);
    expect(ipc.callsOf("hud_drag_move")).toEqual([{ mouseX: 30, mouseY: 5 }]);
    expect(ipc.callsOf("hud_drag_end")).toHaveLength(1);
    vi.unstubAllGlobals();
  });

  it("Ctrl+/ toggles the help overlay; the listen button lights while a session runs", async () => {
    const ipc = installFakeIpc();
    drawBar();
    fireEvent.keyDown(window, { key: "/", ctrlKey: true });
    expect(ipc.callsOf("open_help_window")).toHaveLength(1);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
      await ipc.emit("realtime:connected", null);
    });
    expect(screen.getByRole("button", { name: "Listen" }).dataset.active).toBe("true");
  });

  it("stays hidden while the sign-in state is unknown", () => {
    installFakeIpc();
    render(<HUB onListenClick={vi.fn()} onInputClick={vi.fn()} onPanelClick={vi.fn()} onNotesClick={vi.fn()} onClose={vi.fn()} authState={{ isAuthenticated: false, isLoading: true }} />);
    expect(screen.getByTestId("app-root").dataset.hidden).toBe("true");
  });
});

describe("help", () => {
  it.each([
    ["CommandOrControl+Shift+L", false, "Ctrl+Shift+L"],
    ["CommandOrControl+Shift+L", true, "Cmd+Shift+L"],
    ["Option+Command+Up", true, "Alt+Cmd+↑"],
    ["Control+Shift+Down", false, "Ctrl+Shift+↓"],
    ["Meta+K", false, "Super+K"],
    ["Meta+K", true, "Cmd+K"],
    ["", false, "Not set"],
  ])("%j (macOS %s) reads %j", (accelerator, mac, text) => {
    expect(formatShortcutForDisplay(accelerator, mac, "Not set")).toBe(text);
  });

  it("lists the stored shortcuts and closes on Escape", () => {
    const ipc = installFakeIpc();
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, shortcutListen: "CommandOrControl+Shift+K", shortcutHide: "" } }));
    render(<HelpWindow />);
    expect(screen.getByTestId("help-row-listen").textContent).toBe("Open listen windowCtrl+Shift+K");
    expect(screen.getByTestId("help-row-hide").textContent).toBe("Show/Hide AppNot set");
    expect(screen.getByTestId("help-row-help").textContent).toBe("Open help windowCtrl+/");
    // Handled, not left to the toolkit, or the next showing's first key is lost.
    expect(fireEvent.keyDown(window, { key: "Escape" })).toBe(false);
    expect(ipc.callsOf("open_help_window")).toHaveLength(1);
    expect(fireEvent.keyDown(window, { key: "a" })).toBe(true);
    expect(ipc.callsOf("open_help_window")).toHaveLength(1);
  });
});

describe("notch strip", () => {
  it("shows each notification for its time, a new one restarting it, and closes on a click", async () => {
    vi.useFakeTimers();
    const ipc = installFakeIpc();
    render(<NotchNotification />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId("notch-strip").dataset.open).toBe("false");
    await act(async () => ipc.emit("notch:notification", { message: "Saved", notifType: "success", durationMs: 1000 }));
    expect(screen.getByTestId("notch-strip").dataset.open).toBe("true");
    await act(async () => vi.advanceTimersByTimeAsync(800));
    await act(async () => ipc.emit("notch:notification", { message: "Oops", notifType: "error", durationMs: 1000 }));
    await act(async () => vi.advanceTimersByTimeAsync(800));
    expect(screen.getByTestId("notch-strip").dataset.open).toBe("true");
    expect(screen.getByText("Oops")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(screen.getByTestId("notch-strip").dataset.open).toBe("false");
    expect(ipc.callsOf("set_notch_interactive")).toEqual([{ interactive: true }, { interactive: true }, { interactive: false }]);
    await act(async () => ipc.emit("notch:notification", { message: "Again", notifType: "info", durationMs: 5000 }));
    fireEvent.click(screen.getByTestId("notch-strip"));
    expect(screen.getByTestId("notch-strip").dataset.open).toBe("false");
    expect(ipc.callsOf("set_notch_interactive").at(-1)).toEqual({ interactive: false });
  });
});
