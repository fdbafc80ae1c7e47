import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { IpcUnavailableError } from "../ipc";
import { DEFAULT_UI_SETTINGS, toNativeSettings } from "../../stores/settingsRecord";
import { appInfoApi, notchApi, notesApi, settingsApi, shortcutsApi, windowApi } from ".";

const record = toNativeSettings(DEFAULT_UI_SETTINGS);

// Each wrapper, and the command and argument names the native side reads.
const CALLS: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ["settingsApi.getSettings", () => settingsApi.getSettings(), "get_settings", undefined],
  ["settingsApi.saveSettings", () => settingsApi.saveSettings(record), "save_settings", { settings: record }],
  ["shortcutsApi.registerAppShortcut", () => shortcutsApi.registerAppShortcut("opacity_up", "Alt+Up"), "register_app_shortcut", { shortcutType: "opacity_up", accelerator: "Alt+Up" }],
  ["notesApi.cleanupOldNotes", () => notesApi.cleanupOldNotes(0), "cleanup_old_notes", { autoDeleteDays: 0 }],
  ["windowApi.closePanelWindow", () => windowApi.closePanelWindow(), "close_panel_window", undefined],
  ["windowApi.closeDetachedNoteWindow", () => windowApi.closeDetachedNoteWindow("n1"), "close_detached_note_window", { noteId: "n1" }],
  ["notchApi.hasNotch", () => notchApi.hasNotch(), "has_notch", undefined],
  ["notchApi.showNotification", () => notchApi.showNotification("Saved", "success", 4000), "show_notch_notification", { message: "Saved", notifType: "success", durationMs: 4000 }],
  ["appInfoApi.getVersion", () => appInfoApi.getVersion(), "get_version", undefined],
  ["appInfoApi.getShellVersion", () => appInfoApi.getShellVersion(), "plugin:app|version", undefined],
];

describe("command wrappers", () => {
  afterEach(removeFakeIpc);

  it.each(CALLS)("%s sends its command", async (_name, call, cmd, args) => {
    const ipc = installFakeIpc();
    await call();
    expect(ipc.invoke.mock.calls).toEqual([[cmd, args]]);
  });

  it.each(CALLS)("%s rejects, never throws, without a bridge", async (_name, call) => {
    let promise: Promise<unknown> | undefined;
    expect(() => (promise = call())).not.toThrow();
    await expect(promise).rejects.toBeInstanceOf(IpcUnavailableError);
  });

  it("a refusal reaches the caller with its text", async () => {
    installFakeIpc(() => {
      throw "Command get_version not found";
    });
    await expect(appInfoApi.getVersion()).rejects.toBe("Command get_version not found");
  });
});
