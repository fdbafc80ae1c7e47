import type { AppSettings, NativeShortcuts } from "../lib/api/settingsApi";

// The shape of the UI settings record, its defaults, its thirteen shortcut
// fields and its projection onto the native record. The store
// (settingsStore.ts) keeps and syncs the record; the shortcut setter
// (settingsShortcuts.ts) works on it without depending on the store.

export type ModelChoice = "gpt" | "claude-fast" | "claude-advanced";
export type NotchNotificationMode = "notch" | "inApp" | "both";

export interface UiSettings {
  audioSource: string;
  autoAnswer: boolean;
  alwaysOnTop: boolean;
  enableNotifications: boolean;
  qualityMode: string;
  listenSpeedMode: string;
  appLanguage: string;
  selectedScenario: null;
  showAdvanced: boolean;
  shortcutListen: string;
  shortcutAnswer: string;
  shortcutPanel: string;
  shortcutNotes: string;
  shortcutContext: string;
  shortcutOpacity: string;
  shortcutOpacityUp: string;
  shortcutOpacityDown: string;
  shortcutHide: string;
  shortcutSuggestion1: string;
  shortcutSuggestion2: string;
  shortcutSuggestion3: string;
  shortcutSuggestion4: string;
  detailLevel: string;
  defaultTone: string;
  contextMemory: number;
  privacyMode: string;
  /** Days after which notes are deleted; 0 means never. */
  autoDeleteDays: number;
  voiceSensitivity: string;
  /** Milliseconds. */
  stopDelay: number;
  audioQuality: string;
  /** A fraction; the theme takes 0.9 when it is 0 or absent. */
  interfaceOpacity: number;
  hasSeenTutorial: boolean;
  /** Model context ("text", "vision-response") → model identifier. */
  selectedModels: Record<string, string>;
  askModelChoice: ModelChoice;
  visionModelChoice: ModelChoice;
  notchNotificationMode: NotchNotificationMode;
}

export type ShortcutSettingKey = Extract<keyof UiSettings, `shortcut${string}`>;

export const DEFAULT_UI_SETTINGS: Readonly<UiSettings> = Object.freeze({
  audioSource: "mic",
  autoAnswer: true,
  alwaysOnTop: true,
  enableNotifications: true,
  qualityMode: "balanced",
  listenSpeedMode: "fast",
  appLanguage: "en",
  selectedScenario: null,
  showAdvanced: false,
  shortcutListen: "CommandOrControl+Shift+L",
  shortcutAnswer: "CommandOrControl+Shift+I",
  shortcutPanel: "CommandOrControl+Shift+P",
  shortcutNotes: "CommandOrControl+Shift+N",
  shortcutContext: "CommandOrControl+Shift+V",
  shortcutOpacity: "CommandOrControl+Shift+O",
  shortcutOpacityUp: "CommandOrControl+Shift+Up",
  shortcutOpacityDown: "CommandOrControl+Shift+Down",
  shortcutHide: "CommandOrControl+Shift+H",
  shortcutSuggestion1: "CommandOrControl+1",
  shortcutSuggestion2: "CommandOrControl+2",
  shortcutSuggestion3: "CommandOrControl+3",
  shortcutSuggestion4: "CommandOrControl+4",
  detailLevel: "medium",
  defaultTone: "professional",
  contextMemory: 5,
  privacyMode: "normal",
  autoDeleteDays: 30,
  voiceSensitivity: "medium",
  stopDelay: 2000,
  audioQuality: "standard",
  interfaceOpacity: 0.9,
  hasSeenTutorial: false,
  selectedModels: {},
  askModelChoice: "gpt",
  visionModelChoice: "gpt",
  notchNotificationMode: "notch",
});


/** The thirteen shortcut fields, in registration order, with their shortcut identifiers. */
export const SHORTCUTS: readonly { field: ShortcutSettingKey; id: string; native: keyof NativeShortcuts }[] = [
  { field: "shortcutListen", id: "listen", native: "listen" },
  { field: "shortcutAnswer", id: "answer", native: "answer" },
  { field: "shortcutPanel", id: "panel", native: "panel" },
  { field: "shortcutNotes", id: "notes", native: "notes" },
  { field: "shortcutContext", id: "context", native: "context" },
  { field: "shortcutOpacity", id: "opacity", native: "opacity" },
  { field: "shortcutOpacityUp", id: "opacity_up", native: "opacityUp" },
  { field: "shortcutOpacityDown", id: "opacity_down", native: "opacityDown" },
  { field: "shortcutHide", id: "hide", native: "hide" },
  { field: "shortcutSuggestion1", id: "suggestion1", native: "suggestion1" },
  { field: "shortcutSuggestion2", id: "suggestion2", native: "suggestion2" },
  { field: "shortcutSuggestion3", id: "suggestion3", native: "suggestion3" },
  { field: "shortcutSuggestion4", id: "suggestion4", native: "suggestion4" },
];

export const shortcutSettingKeys: readonly ShortcutSettingKey[] = SHORTCUTS.map((s) => s.field);

const NATIVE_SHORTCUT_ORDER: readonly (keyof NativeShortcuts)[] = [
  "listen", "answer", "panel", "notes", "context", "hide", "opacity",
  "opacityUp", "opacityDown", "suggestion1", "suggestion2", "suggestion3", "suggestion4",
];

/** The shared fields of the record as the native `save_settings` takes them, always whole. */
export function toNativeSettings(settings: UiSettings): AppSettings {
  const byNative = new Map(SHORTCUTS.map((s) => [s.native, s.field]));
  const shortcuts = {} as NativeShortcuts;
  for (const name of NATIVE_SHORTCUT_ORDER) shortcuts[name] = settings[byNative.get(name)!];
  return {
    audioSource: settings.audioSource,
    qualityMode: settings.qualityMode,
    alwaysOnTop: settings.alwaysOnTop,
    autoDeleteDays: settings.autoDeleteDays,
    enableNotifications: settings.enableNotifications,
    hasSeenTutorial: settings.hasSeenTutorial,
    shortcuts,
  };
}
