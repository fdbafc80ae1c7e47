import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { AppAppearanceSettings } from "./AppAppearanceSettings";
import { ShortcutRow } from "./shared/ShortcutRow";
import { ShortcutsTab } from "./ShortcutsTab";
import { combinationOf, RESERVED_SHORTCUTS, shortcutSymbols, validateCombination } from "./shared/shortcutRecorder";

// A busy machine can take seconds to settle a view: wait for evidence generously.

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const press = (code: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("shortcut recorder", () => {
  it.each([
    ["Super+K off macOS is written Meta, never Cmd", press("KeyK", { metaKey: true }), false, "Meta+K"],
    ["Cmd+Shift+K on macOS", press("KeyK", { metaKey: true, shiftKey: true }), true, "Cmd+Shift+K"],
    ["Ctrl+Alt+4", press("Digit4", { ctrlKey: true, altKey: true }), false, "Ctrl+Alt+4"],
    ["Alt+K (as xdotool alt+k)", press("KeyK", { altKey: true }), false, "Alt+K"],
    ["Ctrl+Shift+Up", press("ArrowUp", { ctrlKey: true, shiftKey: true }), false, "Ctrl+Shift+Up"],
    ["a modifier alone waits", press("ShiftLeft", { shiftKey: true }), false, null],
    ["the Super key alone waits", press("MetaLeft", { metaKey: true }), false, null],
  ])("%s", (_name, event, mac, expected) => {
    expect(combinationOf(event, mac)).toBe(expected);
  });

  it.each([
    ["K", "error_requires_modifier"],
    ["Ctrl+Shift", "error_requires_primary_key"],
    ["Ctrl+Shift+T", "error_system_reserved"],
    ["Ctrl+Shift+L", "error_already_used"],
    ["CommandOrControl+Shift+L", "error_requires_modifier"],
    ["Meta+K", null],
    ["Ctrl+Shift+K", null],
  ])("%j validates as %s", (combination, error) => {
    expect(validateCombination(combination, RESERVED_SHORTCUTS, ["Ctrl+Shift+L", ""])).toBe(error);
  });

  // The stored defaults are written "CommandOrControl+…"; a recorded
  // combination that means the same keys is taken.
  it.each([
    ["Ctrl+Shift+I", false, "error_already_used"],
    ["Cmd+Shift+I", true, "error_already_used"],
    ["Ctrl+Shift+I", true, null],
    ["Meta+Shift+I", false, null],
    ["Ctrl+Alt+9", false, "error_already_used"],
  ])("%j (macOS %s) against the stored forms validates as %s", (combination, mac, error) => {
    expect(validateCombination(combination, RESERVED_SHORTCUTS, ["CommandOrControl+Shift+I", "alt + control + 9"], mac)).toBe(error);
  });

  it.each([
    ["CommandOrControl+Shift+Up", false, ["Ctrl", "Shift", "↑"]],
    ["Meta+Alt+Space", false, ["Super", "Alt", "Space"]],
    ["CommandOrControl+Shift+Up", true, ["⌘", "⇧", "↑"]],
    ["Meta+K", false, ["Super", "K"]],
    ["Option+Space", true, ["⌥", "␣"]],
  ])("%j (macOS %s) shows %j", (accelerator, mac, pills) => {
    expect(shortcutSymbols(accelerator, mac)).toEqual(pills);
  });
});

describe("ShortcutRow", () => {
  const draw = (setter = vi.fn()) => {
    render(
      <ShortcutRow
        label="Open listen window"
        description="d"
        value="CommandOrControl+Shift+L"
        setter={setter}
        onClear={vi.fn()}
        defaultValue="Ctrl+Shift+L"
        currentShortcuts={{ listen: "CommandOrControl+Shift+L", notes: "Ctrl+Shift+N" }}
        systemShortcuts={RESERVED_SHORTCUTS}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Open listen window shortcut" }));
    return setter;
  };

  it("records Ctrl, then Shift, then K as Ctrl+Shift+K", () => {
    const setter = draw();
    const field = screen.getByRole("textbox", { name: "Open listen window shortcut" });
    fireEvent.keyDown(field, { code: "ControlLeft", ctrlKey: true });
    fireEvent.keyDown(field, { code: "ShiftLeft", ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(field, { code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(setter).toHaveBeenCalledWith("Ctrl+Shift+K");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  // Key events as WebKitGTK reports X presses: the Super key's own press, but no
  // `metaKey` on the key pressed with it; Alt as `altKey` alone.
  it.each([
    ["Super, then J", [["down", "OSLeft", {}], ["down", "KeyJ", {}]], "Meta+J"],
    ["Super on the right, then J", [["down", "OSRight", {}], ["down", "KeyJ", {}]], "Meta+J"],
    ["Alt, then K", [["down", "AltLeft", { altKey: true }], ["down", "KeyK", { altKey: true }]], "Alt+K"],
    ["Super released, then J", [["down", "OSLeft", {}], ["up", "OSLeft", {}], ["down", "KeyJ", {}]], null],
    ["Super held across a lost focus, then J", [["down", "OSLeft", {}], ["blur"], ["down", "KeyJ", {}]], null],
  ] as const)("%s as WebKitGTK reports it records %j", (_name, steps, recorded) => {
    const setter = draw();
    for (const [kind, code, mods] of steps as readonly (readonly [string, string?, object?])[]) {
      if (kind === "blur") {
        fireEvent.blur(screen.getByRole("textbox"));
        fireEvent.click(screen.getByRole("button", { name: "Open listen window shortcut" }));
      } else if (kind === "down") fireEvent.keyDown(screen.getByRole("textbox"), { code, ...mods });
      else fireEvent.keyUp(screen.getByRole("textbox"), { code, ...mods });
    }
    if (recorded === null) {
      expect(setter).not.toHaveBeenCalled();
      expect(screen.getByRole("alert").textContent).toBe("⚠️ Must start with a modifier (Cmd, Ctrl, Alt, Shift)");
    } else expect(setter).toHaveBeenCalledWith(recorded);
  });

  it("forgets a Super key held when the last recording ended", () => {
    const setter = draw();
    fireEvent.keyDown(screen.getByRole("textbox"), { code: "OSLeft" });
    fireEvent.keyDown(screen.getByRole("textbox"), { code: "KeyJ" });
    expect(setter).toHaveBeenLastCalledWith("Meta+J");
    // Super is released after the field has gone; the next recording never hears it.
    fireEvent.click(screen.getByRole("button", { name: "Open listen window shortcut" }));
    fireEvent.keyDown(screen.getByRole("textbox"), { code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(setter).toHaveBeenLastCalledWith("Ctrl+Shift+K");
  });

  it.each([
    ["KeyK", {}, "⚠️ Must start with a modifier (Cmd, Ctrl, Alt, Shift)"],
    ["KeyN", { ctrlKey: true, shiftKey: true }, "⚠️ Shortcut already in use"],
    ["KeyT", { ctrlKey: true, shiftKey: true }, "🚫 Reserved system shortcut"],
  ])("an invalid %s shows its error, then 1.5 s later sets the default", async (code, mods, message) => {
    vi.useFakeTimers();
    const setter = draw();
    fireEvent.keyDown(screen.getByRole("textbox"), { code, ...mods });
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(setter).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(setter).toHaveBeenCalledWith("Ctrl+Shift+L");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("AppAppearanceSettings", () => {
  it("shows nothing on Linux and asks for no Dock preferences", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_platform" ? "linux" : null));
    const { container } = render(
      <ToastProvider>
        <AppAppearanceSettings />
      </ToastProvider>,
    );
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(container.querySelector("[data-testid=app-appearance]")).toBeNull();
    expect(ipc.callsOf("get_dock_preferences")).toEqual([]);
  });

  it("on macOS loads the preferences; a cancelled icon dialog sends nothing", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_platform") return "macos";
      if (cmd === "get_dock_preferences") return { visible: true, iconPng: null };
      return null;
    });
    render(<AppAppearanceSettings />);
    const choose = await screen.findByRole("button", { name: "Choose an icon" });
    await vi.waitFor(() => expect(choose.hasAttribute("disabled")).toBe(false));
    fireEvent.click(choose);
    await vi.waitFor(() => expect(ipc.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(ipc.callsOf("update_dock_preferences")).toEqual([]);
  });
});

describe("ShortcutsTab", () => {
  it("a change the system refuses is shown as a toast and the row keeps its shortcut", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeIpc((cmd, args) => {
      if (cmd === "register_app_shortcut" && args?.accelerator === "Control+Alt+J") throw "Shortcut 'Control+Alt+J' is already in use";
      return null;
    });
    render(
      <ToastProvider>
        <ShortcutsTab />
      </ToastProvider>,
    );
    const row = () => screen.getByRole("button", { name: "Open notes window shortcut" });
    const before = row().textContent;
    fireEvent.click(row());
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Open notes window shortcut" }), { code: "KeyJ", ctrlKey: true, altKey: true });
    expect(await screen.findByText("Shortcut 'Control+Alt+J' is already in use", {}, { timeout: 10_000 })).toBeTruthy();
    expect(row().textContent).toBe(before);
  });
});
