import { emitEventTo, invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export interface WindowVisibility {
  window: string;
  visible: boolean;
}

/** The bridge's own call (no command) that answers once this page's window is open. */
export const WINDOW_OPENED_CALL = "__window_opened";

export const windowApi = {
  /**
   * Resolves once this page's window is open: at once for a window built when
   * it was asked for, later for one the shell built ahead (its page loads
   * before the window is wanted). A bridge that cannot tell resolves too.
   */
  whenOpened: async (): Promise<void> => {
    try {
      await invokeCommand(WINDOW_OPENED_CALL);
    } catch {
      // Nothing to wait for: the window counts as open.
    }
  },
  openContextWindow: async (): Promise<void> => {
    await invokeCommand("open_context_window");
  },
  closeContextWindow: async (): Promise<void> => {
    await invokeCommand("close_context_window");
  },
  openPanelWindow: async (): Promise<void> => {
    await invokeCommand("open_panel_window");
  },
  openNotesWindow: async (): Promise<void> => {
    await invokeCommand("open_notes_window");
  },
  closeNotesWindow: async (): Promise<void> => {
    await invokeCommand("close_notes_window");
  },
  openHubBrightnessWindow: async (contentCenterY: number, contentRightX: number): Promise<void> => {
    await invokeCommand("open_hub_brightness_window", { contentCenterY, contentRightX });
  },
  closeHubBrightnessWindow: async (): Promise<void> => {
    await invokeCommand("close_hub_brightness_window");
  },
  /** Shows the help overlay, or hides it when it is shown. */
  openHelpWindow: async (): Promise<void> => {
    await invokeCommand("open_help_window");
  },
  quit: async (): Promise<void> => {
    await invokeCommand("quit");
  },
  closePanelWindow: async (): Promise<void> => {
    await invokeCommand("close_panel_window");
  },
  openListenWindow: async (): Promise<void> => {
    await invokeCommand("open_listen_window");
  },
  closeListenWindow: async (): Promise<void> => {
    await invokeCommand("close_listen_window");
  },
  /** No command: the listen page closes its own window when it hears this, so it can tidy up first. */
  requestListenWindowClose: async (): Promise<void> => {
    await emitEventTo("listen", "listen:close-requested");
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
