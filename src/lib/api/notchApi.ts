import { invokeCommand } from "../ipc";

export type NotchNotificationType = "success" | "error" | "warning" | "info";

export const notchApi = {
  hasNotch: async (): Promise<boolean> => await invokeCommand<boolean>("has_notch"),
  showNotification: async (message: string, notifType: NotchNotificationType, durationMs: number): Promise<void> => {
    await invokeCommand("show_notch_notification", { message, notifType, durationMs });
  },
};
