import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { foldersApi, type Folder } from "../../../../lib/api/foldersApi";
import { notesApi, type Note } from "../../../../lib/api/notesApi";
import { notesService, type NoteChanges } from "../../../../lib/api/notesService";
import type { UnlistenFn } from "../../../../lib/ipc";
import { trackEvent } from "../../../../lib/analytics";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";
import { DEFAULT_FILTERS, narrowingFilter, searchIndex, type NoteTag, type NotesFilters } from "./notesFilters";
import { tagsStore } from "./tagsStore";

// One window's notes, folders and tags: loaded once mounted, kept current by
// the store's change events, filtered for the list, and changed through the
// actions below (each followed by the reload or the local update it needs).

export const UNTITLED_NOTE = "Untitled note";
export const LOAD_FAILED = "Unable to load notes";

function sortFolders(folders: Folder[]): Folder[] {
  const collator = new Intl.Collator();
  return [...folders].sort((a, b) => collator.compare(a.name, b.name));
}

function upsertFirst(notes: Note[], note: Note): Note[] {
  const at = notes.findIndex((n) => n.id === note.id);
  if (at < 0) return [note, ...notes];
  const next = [...notes];
  next[at] = note;
  return next;
}

export interface NotesData {
  notes: Note[];
  tags: NoteTag[];
  folders: Folder[];
  filteredNotes: Note[];
  isLoading: boolean;
  loadError: string | null;
  filters: NotesFilters;
  setFilters: (update: NotesFilters | ((previous: NotesFilters) => NotesFilters)) => void;
  refetch: () => Promise<void>;
  createManualNote: (title: string, content: string, tags: string[]) => Promise<Note>;
  updateManualNote: (
    id: string,
    title: string,
    content: string,
    tags: string[],
    typeLabel?: string | null,
    createdAt?: number,
  ) => Promise<Note>;
  updateNote: (id: string, changes: NoteChanges) => Promise<Note>;
  deleteNote: (id: string) => Promise<void>;
  createTag: (name: string) => Promise<void>;
  deleteTag: (id: string) => Promise<void>;
  createFolder: (name: string) => Promise<void>;
  renameFolder: (id: string, name: string) => Promise<void>;
  deleteFolder: (id: string) => Promise<void>;
  moveNoteToFolder: (noteId: string, folderId: string) => Promise<void>;
  getById: (id: string) => Note | null;
}

export function useNotesData(): NotesData {
  const [notes, setNotes] = useState<Note[]>([]);
  const [tags, setTags] = useState<NoteTag[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filters, setFilters] = useState<NotesFilters>(DEFAULT_FILTERS);
  const pendingDeletions = useRef(new Set<string>());
  const mounted = useRef(true);

  const refetch = useCallback(async () => {
    setIsLoading(true);
    setLoadError(null);
    try {
      const [allNotes, allTags, allFolders] = await Promise.all([
        notesService.getAllNotes(),
        Promise.resolve().then(() => tagsStore.getAllTags()),
        foldersApi.listFolders(),
      ]);
      if (!mounted.current) return;
      const returned = new Set(allNotes.map((n) => n.id));
      for (const id of [...pendingDeletions.current]) if (!returned.has(id)) pendingDeletions.current.delete(id);
      setNotes(allNotes.filter((n) => !pendingDeletions.current.has(n.id)));
      setTags(allTags);
      setFolders(allFolders);
    } catch (error) {
      if (!mounted.current) return;
      setLoadError(errorText(error) || LOAD_FAILED);
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const first = setTimeout(() => void refetch(), 0);
    const stops: Promise<UnlistenFn>[] = [
      notesApi.onNoteUpdated((note) => {
        if (!pendingDeletions.current.has(note.id)) setNotes((list) => upsertFirst(list, note));
      }),
      notesApi.onNoteCreated((note) => setNotes((list) => upsertFirst(list, note))),
      foldersApi.onFolderCreated((folder) =>
        setFolders((list) => sortFolders([...list.filter((f) => f.id !== folder.id), folder])),
      ),
      foldersApi.onFolderUpdated((folder) =>
        setFolders((list) => sortFolders(list.map((f) => (f.id === folder.id ? folder : f)))),
      ),
      foldersApi.onFolderDeleted(({ id }) => setFolders((list) => list.filter((f) => f.id !== id))),
    ].map((p) =>
      Promise.resolve()
        .then(() => p)
        .catch((error: unknown) => {
          logger.warn("Notes live updates unavailable", { error: errorText(error) });
          return () => {};
        }),
    );
    return () => {
      mounted.current = false;
      clearTimeout(first);
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [refetch]);

  const index = useMemo(() => searchIndex(notes), [notes]);
  const [filterNotes] = useState(narrowingFilter);
  const filteredNotes = useMemo(() => filterNotes(notes, filters, index), [filterNotes, notes, filters, index]);

  const createManualNote = useCallback(
    async (title: string, content: string, noteTags: string[]) => {
      const note = await notesService.createManualNote(title.trim() || UNTITLED_NOTE, content, noteTags);
      trackEvent("notes.created_manual", { hasTags: noteTags.length > 0, contentLength: content.length });
      await refetch();
      return note;
    },
    [refetch],
  );

  const updateManualNote = useCallback(
    async (
      id: string,
      title: string,
      content: string,
      noteTags: string[],
      typeLabel?: string | null,
      createdAt?: number,
    ) => {
      const changes: NoteChanges = { title: title.trim() || UNTITLED_NOTE, content, tags: noteTags.join(",") };
      if (typeLabel !== undefined) changes.typeLabel = typeLabel ?? "";
      if (createdAt !== undefined) changes.createdAt = createdAt;
      const note = await notesService.updateNote(id, changes);
      if (mounted.current) setNotes((list) => list.map((n) => (n.id === note.id ? note : n)));
      return note;
    },
    [],
  );

  const updateNote = useCallback(
    async (id: string, changes: NoteChanges) => {
      const note = await notesService.updateNote(id, changes);
      await refetch();
      return note;
    },
    [refetch],
  );

  const deleteNote = useCallback(
    async (id: string) => {
      pendingDeletions.current.add(id);
      setNotes((list) => list.filter((n) => n.id !== id));
      try {
        await notesService.deleteNote(id);
        trackEvent("notes.deleted");
        pendingDeletions.current.delete(id);
      } catch (error) {
        pendingDeletions.current.delete(id);
        await refetch();
        throw error;
      }
    },
    [refetch],
  );

  const createTag = useCallback(
    async (name: string) => {
      const trimmed = name.trim();
      if (trimmed === "") return;
      tagsStore.createTag(trimmed);
      await refetch();
    },
    [refetch],
  );

  const deleteTag = useCallback(
    async (id: string) => {
      tagsStore.deleteTag(id);
      await refetch();
    },
    [refetch],
  );

  const createFolder = useCallback(
    async (name: string) => {
      const trimmed = name.trim();
      if (trimmed === "") return;
      await foldersApi.createFolder(trimmed);
      await refetch();
    },
    [refetch],
  );

  const renameFolder = useCallback(
    async (id: string, name: string) => {
      const trimmed = name.trim();
      if (trimmed === "") return;
      await foldersApi.renameFolder(id, trimmed);
      await refetch();
    },
    [refetch],
  );

  const deleteFolder = useCallback(
    async (id: string) => {
      await foldersApi.deleteFolder(id);
      setFilters((f) => (f.folderId === id ? { ...f, folderId: null } : f));
      await refetch();
    },
    [refetch],
  );

  const moveNoteToFolder = useCallback(
    async (noteId: string, folderId: string) => {
      await notesService.updateNote(noteId, { folderId });
      await refetch();
    },
    [refetch],
  );

  const getById = useCallback((id: string) => notes.find((n) => n.id === id) ?? null, [notes]);

  return {
    notes,
    tags,
    folders,
    filteredNotes,
    isLoading,
    loadError,
    filters,
    setFilters,
    refetch,
    createManualNote,
    updateManualNote,
    updateNote,
    deleteNote,
    createTag,
    deleteTag,
    createFolder,
    renameFolder,
    deleteFolder,
    moveNoteToFolder,
    getById,
  };
}
