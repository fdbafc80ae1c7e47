import { listenEvent, invokeCommand, type UnlistenFn } from "../ipc";

export interface UpdateCheckResult {
  available: boolean;
  version: string | null;
  body: string | null;
}

export const updateApi = {
  checkForUpdate: async (): Promise<UpdateCheckResult> => await invokeCommand<UpdateCheckResult>("check_for_update"),
  /** Settles only with an error: success restarts the process. */
  installUpdate: async (): Promise<void> => {
    await invokeCommand("install_update");
  },
  /** Every window hears the progress of any installation. */
  onProgress: async (callback: (percent: number) => void): Promise<UnlistenFn> =>
    await listenEvent<{ percent?: unknown } | null>("update:progress", (event) => {
      const percent = event.payload?.percent;
      callback(typeof percent === "number" && Number.isFinite(percent) ? percent : 0);
    }),
  onReady: async (callback: () => void): Promise<UnlistenFn> => await listenEvent("update:ready", () => callback()),
};

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}
