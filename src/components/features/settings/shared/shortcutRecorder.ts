import { normalizeAccelerator } from "../../../../stores/settingsShortcuts";
// What the shortcut recorder makes of key presses, and how accelerators are
// shown. Off macOS the Super key is written "Meta" (the native reader takes
// it as Super), never "Cmd", which the reader takes as Control.
//
// WebKitGTK on X11 reports the Super key's own press ("OSLeft") but sets no
// `metaKey` on the keys pressed while it is held, so the recorder follows
// that key itself (`SuperKeyTracker`).

const SUPER_CODES = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

export const MODIFIER_CODES = new Set([
  ...SUPER_CODES,
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
]);

/** Whether the Super (or Command) key is held, from its own presses and releases. */
export class SuperKeyTracker {
  private held = false;

  keyDown(code: string): void {
    if (SUPER_CODES.has(code)) this.held = true;
  }

  keyUp(code: string): void {
    if (SUPER_CODES.has(code)) this.held = false;
  }

  /** Focus gone: a release elsewhere is never seen. */
  reset(): void {
    this.held = false;
  }

  /** The press with `metaKey` set while the key is held. */
  apply(press: KeyPress): KeyPress {
    return { code: press.code, ctrlKey: press.ctrlKey, altKey: press.altKey, shiftKey: press.shiftKey, metaKey: press.metaKey || this.held };
  }
}

export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The key's name in an accelerator: "KeyK" → "K", "Digit4" → "4", "ArrowUp" → "Up". */
export function keyName(code: string): string {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code.startsWith("Arrow")) return code.slice(5);
  return code;
}

/** The combination of a press, or null for a modifier pressed alone. */
export function combinationOf(press: KeyPress, isMac: boolean): string | null {
  if (MODIFIER_CODES.has(press.code)) return null;
  const parts: string[] = [];
  if (press.metaKey) parts.push(isMac ? "Cmd" : "Meta");
  if (press.ctrlKey) parts.push("Ctrl");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  parts.push(keyName(press.code));
  return parts.join("+");
}

const MODIFIER_WORDS = ["Cmd", "Ctrl", "Alt", "Shift", "Meta", "Command", "Control", "Option"];

export type RecorderError = "error_requires_modifier" | "error_requires_primary_key" | "error_system_reserved" | "error_already_used";

/**
 * The keys an accelerator stands for, however it is written: "Ctrl+Shift+L"
 * and the stored default "CommandOrControl+Shift+L" are one combination off
 * macOS, where the primary modifier is Control.
 */
function keysOf(accelerator: string, isMac: boolean): string {
  const primary = isMac ? "Meta" : "Control";
  const parts = String(normalizeAccelerator(accelerator))
    .split("+")
    .map((part) => (part === "CommandOrControl" ? primary : part === "Meta" && isMac ? primary : part));
  const key = parts.pop() ?? "";
  return [...new Set(parts)].sort().concat(key).join("+");
}

export function sameAccelerator(a: string, b: string, isMac: boolean): boolean {
  return a.trim() !== "" && b.trim() !== "" && keysOf(a, isMac) === keysOf(b, isMac);
}

export function validateCombination(combination: string, reserved: readonly string[], others: readonly string[], isMac = false): RecorderError | null {
  if (!MODIFIER_WORDS.some((m) => combination.startsWith(`${m}+`))) return "error_requires_modifier";
  const last = combination.split("+").at(-1) ?? "";
  if (MODIFIER_WORDS.includes(last)) return "error_requires_primary_key";
  if (reserved.includes(combination)) return "error_system_reserved";
  if (others.some((o) => sameAccelerator(o, combination, isMac))) return "error_already_used";
  return null;
}

const SYMBOLS: Record<string, string> = {
  Cmd: "⌘",
  Ctrl: "⌃",
  Alt: "⌥",
  Shift: "⇧",
  Space: "␣",
  Enter: "⏎",
  Tab: "⇥",
  Escape: "⎋",
  Backspace: "⌫",
  Delete: "⌦",
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
};

// Off macOS the keyboards say "Ctrl", "Alt" and "Super", as the help overlay
// does: only the arrows become symbols there.
const ARROWS: Record<string, string> = { Up: "↑", Down: "↓", Left: "←", Right: "→" };

/** The pills of an accelerator; "Meta" is the Super key off macOS. */
export function shortcutSymbols(accelerator: string, isMac: boolean): string[] {
  if (accelerator === "") return [];
  const text = accelerator
    .replace("CommandOrControl", isMac ? "Cmd" : "Ctrl")
    .replaceAll("Command", "Cmd")
    .replaceAll("Control", "Ctrl")
    .replaceAll("Option", "Alt")
    .replaceAll("Meta", isMac ? "Cmd" : "Super");
  const names = isMac ? SYMBOLS : ARROWS;
  return text
    .split("+")
    .filter((p) => p !== "")
    .map((p) => names[p] ?? p);
}

export const RESERVED_SHORTCUTS = [
  "Cmd+R", "Cmd+Shift+R", "Cmd+Q", "Cmd+W", "Cmd+Tab", "Cmd+Alt+Esc", "Ctrl+R", "Ctrl+Shift+R", "Ctrl+Q", "Ctrl+W", "Ctrl+Tab",
  "Ctrl+Alt+Esc", "Cmd+Shift+Q", "Cmd+Alt+Q", "Cmd+Alt+W", "Cmd+Alt+R", "Cmd+Shift+W", "Cmd+Shift+Tab", "Cmd+Shift+Alt+Esc",
  "Ctrl+Shift+Q", "Ctrl+Alt+Q", "Ctrl+Alt+W", "Ctrl+Alt+R", "Ctrl+Shift+W", "Ctrl+Shift+Tab", "Ctrl+Shift+Alt+Esc", "Cmd+Space",
  "Cmd+Option+Space", "Cmd+Shift+Space", "Cmd+T", "Ctrl+T", "Cmd+Shift+T", "Ctrl+Shift+T", "Cmd+Slash", "Ctrl+Slash",
  "Cmd+Shift+Slash", "Ctrl+Shift+Slash",
] as const;
