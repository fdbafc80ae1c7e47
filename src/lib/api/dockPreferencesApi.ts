import { invokeCommand } from "../ipc";

export interface DockPreferences {
  visible: boolean;
  /** The custom icon as Base64 PNG, when one is set. */
  iconPng?: string | null;
  [field: string]: unknown;
}

const ICON_FILTER = { name: "PNG / JPEG", extensions: ["png", "jpg", "jpeg"] };

export const dockPreferencesApi = {
  get: async (): Promise<DockPreferences> => await invokeCommand<DockPreferences>("get_dock_preferences"),
  setVisible: async (visible: boolean): Promise<DockPreferences> => await invokeCommand<DockPreferences>("update_dock_preferences", { visible }),
  resetIcon: async (): Promise<DockPreferences> => await invokeCommand<DockPreferences>("update_dock_preferences", { resetIcon: true }),
  /** Null, with no command sent, when the dialog is cancelled. */
  chooseIcon: async (): Promise<DockPreferences | null> => {
    const chosen = await invokeCommand<unknown>("plugin:dialog|open", { options: { multiple: false, directory: false, filters: [ICON_FILTER] } });
    const path: unknown = Array.isArray(chosen) ? (chosen as unknown[])[0] : chosen;
    if (typeof path !== "string" || path === "") return null;
    return await invokeCommand<DockPreferences>("update_dock_preferences", { iconPath: path });
  },
  getPlatform: async (): Promise<string> => await invokeCommand<string>("get_platform"),
};
