import { invokeCommand } from "../ipc";

export const appInfoApi = {
  /** The application's version, as the native app-info module reports it. */
  getVersion: async (): Promise<string> => await invokeCommand<string>("get_version"),
  /** The package version the shell was configured with (its `app` area). */
  getShellVersion: async (): Promise<string> => await invokeCommand<string>("plugin:app|version"),
  /** Hands an http, https or mailto address to the system's opener. */
  openExternal: async (url: string): Promise<void> => {
    await invokeCommand("open_external", { url });
  },
};
