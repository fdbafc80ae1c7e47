import { invokeCommand } from "../ipc";

export const notesApi = {
  /** Deletes the notes older than `autoDeleteDays` days (0: none); answers how many went. */
  cleanupOldNotes: async (autoDeleteDays: number): Promise<number> =>
    await invokeCommand<number>("cleanup_old_notes", { autoDeleteDays }),
};
