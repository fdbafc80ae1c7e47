import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export interface WindowVisibility {
  window: string;
  visible: boolean;
}

export const windowApi = {
  closePanelWindow: async (): Promise<void> => {
    await invokeCommand("close_panel_window");
  },
  openListenWindow: async (): Promise<void> => {
    await invokeCommand("open_listen_window");
  },
  openDetachedNoteWindow: async (noteId: string, title: string, width: number, height: number): Promise<void> => {
    await invokeCommand("open_detached_note_window", { noteId, title, width, height });
  },
  openInputWindow: async (): Promise<void> => {
    await invokeCommand("open_input_window");
  },
  closeInputWindow: async (): Promise<void> => {
    await invokeCommand("close_input_window");
  },
  /** Heard in every page that listens: the event is addressed to "main", the listener takes any target. */
  onWindowVisibilityChanged: async (callback: (change: WindowVisibility) => void): Promise<UnlistenFn> =>
    await listenEvent<WindowVisibility>("window-visibility-changed", (event) => callback(event.payload)),
  closeDetachedNoteWindow: async (noteId: string): Promise<void> => {
    await invokeCommand("close_detached_note_window", { noteId });
  },
  // The onboarding step windows.
  openAuthWindow: async (): Promise<void> => {
    await invokeCommand("open_auth_window");
  },
  closeAuthWindow: async (): Promise<void> => {
    await invokeCommand("close_auth_window");
  },
  openPermissionsWindow: async (): Promise<void> => {
    await invokeCommand("open_permissions_window");
  },
  closePermissionsWindow: async (): Promise<void> => {
    await invokeCommand("close_permissions_window");
  },
  openUpdateWindow: async (): Promise<void> => {
    await invokeCommand("open_update_window");
  },
  showUpdateWindow: async (): Promise<void> => {
    await invokeCommand("show_update_window");
  },
  closeUpdateWindow: async (): Promise<void> => {
    await invokeCommand("close_update_window");
  },
};
