import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";

export interface Folder {
  id: string;
  name: string;
  createdAt: number;
  updatedAt?: number;
}

function listen<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
  return listenEvent<T>(event, (e) => callback(e.payload));
}

export const foldersApi = {
  listFolders: async (): Promise<Folder[]> => await invokeCommand<Folder[]>("list_folders"),
  createFolder: async (name: string): Promise<Folder> => await invokeCommand<Folder>("create_folder", { name }),
  renameFolder: async (id: string, name: string): Promise<Folder> =>
    await invokeCommand<Folder>("rename_folder", { id, name }),
  deleteFolder: async (id: string): Promise<void> => {
    await invokeCommand("delete_folder", { id });
  },
  onFolderCreated: (callback: (folder: Folder) => void) => listen<Folder>("folders:created", callback),
  onFolderUpdated: (callback: (folder: Folder) => void) => listen<Folder>("folders:updated", callback),
  onFolderDeleted: (callback: (payload: { id: string }) => void) =>
    listen<{ id: string }>("folders:deleted", callback),
};
