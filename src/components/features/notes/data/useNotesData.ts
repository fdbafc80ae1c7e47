import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { foldersApi, type Folder } from "../../../../lib/api/foldersApi";
import { notesApi, type Note, type NoteSearchAnswer, type NoteSummary } from "../../../../lib/api/notesApi";
import {
  notesService,
  previewOfNote,
  summaryOf,
  adoptArrivedSummaries,
  arrivedSummaries,
  takePrefetchedSummaries,
  type NoteChanges,
} from "../../../../lib/api/notesService";
import type { UnlistenFn } from "../../../../lib/ipc";
import { trackEvent } from "../../../../lib/analytics";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";
import {
  applyNotesFilters,
  DEFAULT_FILTERS,
  narrowToMatches,
  sameMatches,
  searchIndex,
  searchMatches,
  splitTags,
  type NoteTag,
  type NotesFilters,
  type SearchMatches,
} from "./notesFilters";
import { tagsStore } from "./tagsStore";
import { afterNextPaint } from "./afterPaint";
import { notePreviews } from "./notePreviews";

// One window's notes, folders and tags: loaded once mounted, kept current by
// the store's change events, filtered for the list, and changed through the
// actions below (each followed by the reload or the local update it needs).
// The list holds summaries (no long texts): a library of any size loads at
// once; a whole note is read when it opens, and a card's preview when the
// card comes into view (notePreviews.ts), or from the whole note an event or
// a save brings. The search text is matched by
// the store's index, one query per change of the text, asked as the text
// changes: the store answers while the page draws the text typed.

export const UNTITLED_NOTE = "Untitled note";
export const LOAD_FAILED = "Unable to load notes";

function sortFolders(folders: Folder[]): Folder[] {
  const collator = new Intl.Collator();
  return [...folders].sort((a, b) => collator.compare(a.name, b.name));
}

function upsertFirst(notes: NoteSummary[], note: NoteSummary): NoteSummary[] {
  const at = notes.findIndex((n) => n.id === note.id);
  if (at < 0) return [note, ...notes];
  const next = [...notes];
  next[at] = note;
  return next;
}

export interface NotesData {
  notes: NoteSummary[];
  tags: NoteTag[];
  folders: Folder[];
  filteredNotes: NoteSummary[];
  /** The search text `filteredNotes` answers: the typed one once its search is back. */
  searchedQuery: string;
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
  getById: (id: string) => NoteSummary | null;
}

/** The local stand-in when the store's search fails: titles and tags only. */
function titleOrTagMatches(notes: readonly NoteSummary[], query: string): Set<string> {
  const q = query.toLowerCase();
  return new Set(notes.filter((n) => n.title.toLowerCase().includes(q) || splitTags(n.tags).some((t) => t.toLowerCase().includes(q))).map((n) => n.id));
}

function afterTask(fn: () => void): () => void {
  const timer = setTimeout(fn, 0);
  return () => clearTimeout(timer);
}

/** The tags and folders the sidebar shows, read together. */
const readTagsAndFolders = () => Promise.all([Promise.resolve().then(() => tagsStore.getAllTags()), foldersApi.listFolders()]);

export function useNotesData(): NotesData {
  // The list asked as the page started, when it is back already: the first
  // frame shows it, and only the folders are read after. It is taken once
  // that frame is in (a render thrown away before would have used it up);
  // a change heard in between has the list read again.
  const [arrived] = useState(arrivedSummaries);
  const adoptedArrived = useRef<boolean | null>(null);
  const [notes, setNotes] = useState<NoteSummary[]>(arrived ?? []);
  const [tags, setTags] = useState<NoteTag[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [isLoading, setIsLoading] = useState(arrived === null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filters, setFilterState] = useState<NotesFilters>(DEFAULT_FILTERS);
  const pendingDeletions = useRef(new Set<string>());
  const mounted = useRef(true);

  const refetch = useCallback(async () => {
    setIsLoading(true);
    setLoadError(null);
    try {
      const [allNotes, [allTags, allFolders]] = await Promise.all([
        takePrefetchedSummaries() ?? notesService.getNoteSummaries(),
        readTagsAndFolders(),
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

  const loadFolders = useCallback(async () => {
    try {
      const [allTags, allFolders] = await readTagsAndFolders();
      if (!mounted.current) return;
      setTags(allTags);
      setFolders(allFolders);
    } catch (error) {
      logger.warn("Folders unavailable", { error: errorText(error) });
    }
  }, []);

  // The list asked ahead, still on its way at the first frame: shown as soon
  // as it is back, the folders and tags following the frame that draws it
  // (read with it, their answer would hold the grid back). Returns what
  // cancels it, or null when there is no such list.
  const showPrefetched = useCallback((): (() => void) | null => {
    const prefetched = takePrefetchedSummaries();
    if (prefetched === null) return null;
    let cancelFolders: (() => void) | null = null;
    let cancelled = false;
    void prefetched
      .then(
        (allNotes) => {
          if (cancelled) return;
          setNotes(allNotes.filter((n) => !pendingDeletions.current.has(n.id)));
        },
        (error: unknown) => {
          if (!cancelled) setLoadError(errorText(error) || LOAD_FAILED);
        },
      )
      .finally(() => {
        if (cancelled) return;
        setIsLoading(false);
        cancelFolders = afterNextPaint(() => void loadFolders());
      });
    return () => {
      cancelled = true;
      cancelFolders?.();
    };
  }, [loadFolders]);

  useEffect(() => {
    mounted.current = true;
    if (arrived !== null) adoptedArrived.current ??= adoptArrivedSummaries(arrived);
    // With the list shown, the folders and tags follow its first frame; with
    // it on its way, they follow the frame that shows it; without it, the
    // list is asked at once.
    const cancelFirst =
      adoptedArrived.current === true
        ? afterNextPaint(() => void loadFolders())
        : (showPrefetched() ?? afterTask(() => void refetch()));
    // A whole note from an event: its preview held, its summary listed first.
    const takeWhole = (note: Note) => {
      notePreviews.put(previewOfNote(note));
      setNotes((list) => upsertFirst(list, summaryOf(note)));
    };
    const stops: Promise<UnlistenFn>[] = [
      notesApi.onNoteUpdated((note) => {
        if (!pendingDeletions.current.has(note.id)) takeWhole(note);
      }),
      notesApi.onNoteCreated(takeWhole),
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
      cancelFirst();
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [refetch, loadFolders, showPrefetched, arrived]);

  // A new search text is asked of the store at once, before the render that
  // shows it; the search effect below takes that answer when the list it
  // was asked over is still the one shown.
  const filtersNow = useRef(filters);
  const notesNow = useRef(notes);
  notesNow.current = notes;
  const asked = useRef<{ query: string; over: NoteSummary[]; answer: Promise<NoteSearchAnswer> } | null>(null);
  const setFilters = useCallback((update: NotesFilters | ((previous: NotesFilters) => NotesFilters)) => {
    const previous = filtersNow.current;
    const next = typeof update === "function" ? update(previous) : update;
    if (next.q !== previous.q && next.q !== "") {
      const answer = notesService.searchNoteIds(next.q);
      // Handled by the effect that takes it; one overtaken by the next key is dropped.
      answer.catch(() => {});
      asked.current = { query: next.q, over: notesNow.current, answer };
    }
    filtersNow.current = next;
    setFilterState(next);
  }, []);

  // The notes' lower-cased tags serve a tag filter only: made once one is
  // chosen, not for the window's first frame.
  const tagFiltered = filters.tag !== null;
  const index = useMemo(() => (tagFiltered ? searchIndex(notes) : new Map<string, string[]>()), [notes, tagFiltered]);

  // The store answers each search text; an answer for an older text (or for
  // the list before a reload) is dropped.
  const [matches, setMatches] = useState<SearchMatches | null>(null);
  const query = filters.q;
  useEffect(() => {
    if (query === "") return;
    let current = true;
    const early = asked.current;
    asked.current = null;
    const answer = early !== null && early.query === query && early.over === notes ? early.answer : notesService.searchNoteIds(query);
    answer.then(
      (answer) => {
        // Drawn in this task rather than one scheduled after it: the key
        // typed waits for this answer to show, and a frame between the two
        // tasks put it a frame later.
        if (current) flushSync(() => setMatches(searchMatches(query, answer)));
      },
      (error: unknown) => {
        logger.warn("Notes search unavailable", { error: errorText(error) });
        if (current) setMatches({ query, ids: titleOrTagMatches(notes, query), except: false });
      },
    );
    return () => {
      current = false;
    };
  }, [query, notes]);

  // Until the answer for the text shown arrives, the list stays as it was.
  const settled = query === "" || matches?.query === query;
  const shown = useRef<NoteSummary[]>([]);
  // The list without the search text is kept while the text changes: a
  // keystroke narrows it to the store's matches and sorts nothing.
  const { tab, tag, status, sortBy, order, view, folderId } = filters;
  const listed = useMemo(
    () => applyNotesFilters(notes, { tab, tag, status, sortBy, order, view, folderId, q: "" }, index),
    [notes, index, tab, tag, status, sortBy, order, view, folderId],
  );
  // The same answer over the same list (most keys typed into a word most
  // notes hold) keeps the list shown without going over the library.
  const narrowed = useRef<{ listed: NoteSummary[]; matches: SearchMatches; notes: NoteSummary[] } | null>(null);
  const filteredNotes = useMemo(() => {
    if (!settled) return shown.current;
    if (query === "" || matches === null) return listed;
    const last = narrowed.current;
    if (last !== null && last.listed === listed && sameMatches(last.matches, matches)) return last.notes;
    const next = narrowToMatches(listed, matches, shown.current);
    narrowed.current = { listed, matches, notes: next };
    return next;
  }, [settled, listed, matches, query]);
  shown.current = filteredNotes;
  const shownQuery = useRef("");
  if (settled) shownQuery.current = query;
  const searchedQuery = shownQuery.current;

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
      notePreviews.put(previewOfNote(note));
      if (mounted.current) setNotes((list) => list.map((n) => (n.id === note.id ? summaryOf(note) : n)));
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
    [refetch, setFilters],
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
    searchedQuery,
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
