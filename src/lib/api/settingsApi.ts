import { invokeCommand } from "../ipc";

/** The thirteen accelerators of the native record, by shortcut name. */
export interface NativeShortcuts {
  listen: string;
  answer: string;
  panel: string;
  notes: string;
  context: string;
  hide: string;
  opacity: string;
  opacityUp: string;
  opacityDown: string;
  suggestion1: string;
  suggestion2: string;
  suggestion3: string;
  suggestion4: string;
}

/** The native settings record (`get_settings` / `save_settings`). */
export interface AppSettings {
  audioSource: string;
  qualityMode: string;
  alwaysOnTop: boolean;
  autoDeleteDays: number;
  enableNotifications: boolean;
  hasSeenTutorial: boolean;
  shortcuts: NativeShortcuts;
}

export const settingsApi = {
  getSettings: async (): Promise<AppSettings> => await invokeCommand<AppSettings>("get_settings"),
  saveSettings: async (settings: AppSettings): Promise<void> => {
    await invokeCommand("save_settings", { settings });
  },
};
