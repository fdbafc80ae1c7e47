import { invokeCommand } from "../ipc";

export const shortcutsApi = {
  /** Replaces the registration of one global shortcut ("listen", "opacity_up", ...). */
  registerAppShortcut: async (shortcutType: string, accelerator: string): Promise<void> => {
    await invokeCommand("register_app_shortcut", { shortcutType, accelerator });
  },
};
