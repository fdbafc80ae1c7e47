import { invokeCommand } from "../ipc";

export const windowApi = {
  closePanelWindow: async (): Promise<void> => {
    await invokeCommand("close_panel_window");
  },
  closeDetachedNoteWindow: async (noteId: string): Promise<void> => {
    await invokeCommand("close_detached_note_window", { noteId });
  },
};
