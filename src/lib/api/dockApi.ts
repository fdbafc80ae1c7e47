import { invokeCommand } from "../ipc";

export type DockWindow = "context" | "input" | "listen";

export const dockApi = {
  getState: async (): Promise<unknown> => await invokeCommand("dock_get_state"),
  dragStart: async (window: DockWindow, mouseX: number, mouseY: number): Promise<void> => {
    await invokeCommand("dock_drag_start", { window, mouseX, mouseY });
  },
  dragMove: async (window: DockWindow, mouseX: number, mouseY: number): Promise<void> => {
    await invokeCommand("dock_drag_move", { window, mouseX, mouseY });
  },
  dragEnd: async (window: DockWindow): Promise<void> => {
    await invokeCommand("dock_drag_end", { window });
  },
  /** Re-places the docked windows, after one of them changed its width. */
  reflow: async (): Promise<void> => {
    await invokeCommand("dock_reflow");
  },
};
