import { settingsApi } from "../lib/api/settingsApi";
import { shortcutsApi } from "../lib/api/shortcutsApi";
import { logToastError } from "../lib/consoleToast";
import { logger } from "../lib/logger";
import { resolveLanguage } from "../i18n/languages";
import { translate } from "../i18n/instance";
import { toNativeSettings, type ShortcutSettingKey, type UiSettings } from "./settingsRecord";

// Global shortcuts as the settings store changes them: store, tell the native
// record, register, and put the former accelerator back when registration fails.

/** What the shortcut setter needs of the settings store (settingsStore.ts). */
export interface ShortcutSettingsStore {
  getState(): {
    settings: UiSettings;
    saveSettings: (partial: Partial<UiSettings>) => UiSettings;
  };
}

export interface RegisterAnswer {
  success: boolean;
  error?: string;
}

/** Never rejects: a refusal comes back as `success: false` with the refusal's text. */
export async function registerAppShortcut(shortcutId: string, accelerator: string): Promise<RegisterAnswer> {
  try {
    await shortcutsApi.registerAppShortcut(shortcutId, accelerator);
    return { success: true };
  } catch (error) {
    return { success: false, error: String(error) };
  }
}

const MODIFIER_NAMES: Record<string, string> = {
  cmd: "CommandOrControl",
  command: "CommandOrControl",
  ctrl: "Control",
  control: "Control",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
};

/** "cmd + shift + l" → "CommandOrControl+Shift+L"; repeated parts keep their first place. */
export function normalizeAccelerator<T>(accelerator: T): T | string {
  if (typeof accelerator !== "string" || accelerator === "") return accelerator;
  const parts = accelerator
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => MODIFIER_NAMES[part.toLowerCase()] ?? (part.length === 1 ? part.toUpperCase() : part));
  return [...new Set(parts)].join("+");
}

function settingsText(store: ShortcutSettingsStore, key: string): string {
  return translate(resolveLanguage(store.getState().settings.appLanguage), "settings", key);
}

/**
 * Stores the accelerator as typed, registers it normalised, and puts the
 * former value back when the native side refuses it (which keeps the former
 * combination working). Answers the refusal's message for the view to show,
 * or null once registered.
 */
export async function setShortcutAndRegister(
  store: ShortcutSettingsStore,
  field: ShortcutSettingKey,
  shortcutId: string,
  accelerator: string,
): Promise<string | null> {
  const before = store.getState().settings[field];
  const sendProjection = (record: UiSettings) =>
    settingsApi.saveSettings(toNativeSettings(record)).catch(() => {});
  const undo = (message: string, warning: string) => {
    void sendProjection(store.getState().saveSettings({ [field]: before }));
    logToastError(message);
    logger.warn(warning, { accelerator, message });
    return message;
  };

  void sendProjection(store.getState().saveSettings({ [field]: accelerator }));
  try {
    const answer = await registerAppShortcut(shortcutId, String(normalizeAccelerator(accelerator)));
    if (answer.success) return null;
    return undo(answer.error || settingsText(store, "toast_shortcut_register_failed"), `Shortcut registration failed for ${shortcutId}, reverting value`);
  } catch {
    return undo(settingsText(store, "toast_shortcut_register_failed_now"), `Shortcut registration crashed for ${shortcutId}, reverting value`);
  }
}
