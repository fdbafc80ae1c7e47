import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export const usageApi = {
  /** The last usage object the app obtained, or null; never fetches. */
  getUsageData: async (): Promise<unknown> => await invokeCommand("get_usage_data"),
  refreshUsageData: async (token: string | null): Promise<unknown> => await invokeCommand("refresh_usage_data", { token }),
  onUsageUpdated: async (handler: (usage: unknown) => void): Promise<UnlistenFn> =>
    await listenEvent("usage:updated", (event) => handler(event.payload)),
};
