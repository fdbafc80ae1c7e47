import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export type NotchNotificationType = "success" | "error" | "warning" | "info";

export interface NotchNotificationPayload {
  message: string;
  notifType: NotchNotificationType;
  durationMs: number;
}

export const notchApi = {
  hasNotch: async (): Promise<boolean> => await invokeCommand<boolean>("has_notch"),
  showNotification: async (message: string, notifType: NotchNotificationType, durationMs: number): Promise<void> => {
    await invokeCommand("show_notch_notification", { message, notifType, durationMs });
  },
  onNotification: async (handler: (payload: NotchNotificationPayload) => void): Promise<UnlistenFn> =>
    await listenEvent<NotchNotificationPayload>("notch:notification", (event) => handler(event.payload)),
  setInteractive: async (interactive: boolean): Promise<void> => {
    await invokeCommand("set_notch_interactive", { interactive });
  },
};

/** The bar's own drag: it moves the main window and the docked row with it. */
export const hudDragApi = {
  dragStart: async (mouseX: number, mouseY: number): Promise<void> => {
    await invokeCommand("hud_drag_start", { mouseX, mouseY });
  },
  dragMove: async (mouseX: number, mouseY: number): Promise<void> => {
    await invokeCommand("hud_drag_move", { mouseX, mouseY });
  },
  dragEnd: async (): Promise<void> => {
    await invokeCommand("hud_drag_end");
  },
};
