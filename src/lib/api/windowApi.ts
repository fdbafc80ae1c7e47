import { invokeCommand } from "../ipc";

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
  closeDetachedNoteWindow: async (noteId: string): Promise<void> => {
    await invokeCommand("close_detached_note_window", { noteId });
  },
};
