import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { useSettingsStore } from "../../../stores/settingsStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { formatShortcutForDisplay, HelpWindow } from "./HelpWindow";
import { HUB } from "./HUB";
import { NotchNotification } from "./NotchNotification";
import { barEntranceEndMs, iconStep, sectionStep, STRIP_CLOSE, STRIP_OPEN, stripDurationMs, stripLook } from "./hudMotion";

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

describe("bar entrance", () => {
  const animated = () => [...document.querySelectorAll<HTMLElement>("[data-testid=hud-bar], [data-testid=hud-bar] *")].filter((el) => el.style.animation !== "");

  it("staggers sections and icons, then leaves nothing animating", async () => {
    vi.useFakeTimers();
    installFakeIpc();
    drawBar();
    expect(screen.getByTestId("hud-bar").style.animation).toMatch(/^kiru-hud-bar-in 800ms .* 0ms 1 both$/);
    const delays = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((el) => / (\d+)ms 1 both$/.exec(el.style.animation)?.[1]);
    expect(delays("[data-testid=hud-drag-card], [data-testid=hud-grab-bar], [data-testid=hud-main-card]")).toEqual(["300", "390", "480"]);
    // The close cross and the five window buttons, left to right.
    expect(delays("button > span[style]")).toEqual(["500", "590", "680", "770", "860", "950"]);
    expect(screen.getByTestId("hud-bar").dataset.entering).toBe("true");
    await act(async () => vi.advanceTimersByTimeAsync(barEntranceEndMs() - 1));
    expect(animated().length).toBeGreaterThan(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(animated()).toEqual([]);
    expect(screen.getByTestId("hud-bar").dataset.entering).toBe("false");
  });

  it("ends when its last icon has settled", () => {
    const ends = [...[0, 1, 2].map((i) => sectionStep(i)), ...[0, 1, 2, 3, 4, 5].map((i) => iconStep(i))].map((s) => s.delayMs + s.durationMs);
    expect(barEntranceEndMs()).toBe(Math.max(800, ...ends));
    expect(barEntranceEndMs()).toBe(1450);
  });

  it("shows a signed-out bar at once, without an entrance", () => {
    installFakeIpc();
    render(<HUB onListenClick={vi.fn()} onInputClick={vi.fn()} onPanelClick={vi.fn()} onNotesClick={vi.fn()} onClose={vi.fn()} authState={{ isAuthenticated: false, isLoading: false }} />);
    expect(animated()).toEqual([]);
    expect(screen.getByTestId("hud-bar").className).toContain("opacity-100");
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

describe("notch strip timing", () => {
  const span = (step: { delayMs: number; durationMs: number }) => [step.delayMs, step.delayMs + step.durationMs];

  it("opens band, then width, then text, each overlapping the one before; closes the other way", () => {
    // Width starts 0.1 s before the band ends; text 0.2 s before the width ends.
    expect([span(STRIP_OPEN.band), span(STRIP_OPEN.width), span(STRIP_OPEN.text)]).toEqual([
      [0, 250],
      [150, 450],
      [250, 500],
    ]);
    expect([span(STRIP_CLOSE.text), span(STRIP_CLOSE.width), span(STRIP_CLOSE.band)]).toEqual([
      [0, 150],
      [50, 250],
      [150, 350],
    ]);
  });

  it.each([
    [true, false, "scale(1)", 120, 1, "transform 250ms"],
    [false, false, "scale(0)", 0, 0, "transform 200ms"],
    [true, true, "scale(1)", 120, 1, "none"],
  ])("open %s, instant %s: band %s, width %i, text %i", (open, instant, transform, width, opacity, bandMove) => {
    const look = stripLook(open, 120, instant);
    expect(look.band.transform).toBe(transform);
    expect(look.width.width).toBe(width);
    expect(look.text.opacity).toBe(opacity);
    expect(look.band.transition.startsWith(bandMove)).toBe(true);
  });

  it.each([
    [0, 0],
    [1000, 1000],
    [undefined, 4000],
    [-5, 4000],
    [Number.NaN, 4000],
    ["3000", 4000],
  ])("durationMs %j stays open %i ms", (given, expected) => {
    expect(stripDurationMs(given)).toBe(expected);
  });

  it("widens to the message's measured width, closes at once for a zero duration and takes no pointer while closed", async () => {
    vi.useFakeTimers();
    const width = vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockReturnValue(180);
    const ipc = installFakeIpc();
    render(<NotchNotification />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    await act(async () => ipc.emit("notch:notification", { message: "Copied", notifType: "success", durationMs: 3000 }));
    const strip = screen.getByTestId("notch-strip");
    expect(strip.dataset.open).toBe("true");
    expect(screen.getByTestId("notch-text-box").style.width).toBe("180px");
    expect(strip.style.transition).toContain("250ms");
    expect(strip.className).not.toContain("pointer-events-none");
    await act(async () => ipc.emit("notch:notification", { message: "Gone", notifType: "info", durationMs: 0 }));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(strip.dataset.open).toBe("false");
    expect(strip.className).toContain("pointer-events-none");
    expect(screen.getByTestId("notch-text-box").style.width).toBe("0px");
    expect(ipc.callsOf("set_notch_interactive")).toEqual([{ interactive: true }, { interactive: true }, { interactive: false }]);
    width.mockRestore();
  });
});
