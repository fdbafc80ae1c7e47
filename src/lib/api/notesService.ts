import type { UnlistenFn } from "../ipc";
import { markStartup, NOTES_LIST_MARK } from "../startupMarks";
import { notesApi, type Note, type NotePreview, type NoteSearchAnswer, type NoteSummary, type NoteUpdateFields } from "./notesApi";

// The notes calls the views make, over `notesApi`: the argument shapes the
// commands read (tags joined, nulls left out) live here, once.

/** What a view may change; null or absent keeps the stored value. */
export interface NoteChanges {
  title?: string | null;
  content?: string | null;
  status?: string | null;
  favorite?: boolean | null;
  archived?: boolean | null;
  createdAt?: number | null;
  tags?: string | null;
  transcript?: string | null;
  duration?: number | null;
  /** The empty text clears it. */
  color?: string | null;
  /** The empty text clears it. */
  typeLabel?: string | null;
  /** The empty text takes the note out of its folder. */
  folderId?: string | null;
}

const CHANGE_KEYS = [
  "title",
  "content",
  "status",
  "favorite",
  "archived",
  "createdAt",
  "tags",
  "transcript",
  "duration",
  "color",
  "typeLabel",
  "folderId",
] as const;

/** The update arguments: each of the twelve keys with a value, nulls left out. */
export function noteUpdateFields(changes: NoteChanges): NoteUpdateFields {
  const fields: Record<string, unknown> = {};
  for (const key of CHANGE_KEYS) {
    const value = changes[key];
    if (value !== null && value !== undefined) fields[key] = value;
  }
  return fields;
}

/** How a whole note is listed: the summary the list command would answer for it. */
export function summaryOf(note: Note): NoteSummary {
  const { content, transcript, qa, ...fields } = note;
  void content;
  void transcript;
  void qa;
  return fields;
}

/** A whole note's preview, as the previews command would answer it. */
export function previewOfNote(note: Note, previewChars = SUMMARY_PREVIEW_CHARS): NotePreview {
  const { content, transcript } = note;
  const previewOf = content !== "" ? "content" : transcript ? "transcript" : null;
  const text = previewOf === "content" ? content : previewOf === "transcript" ? (transcript ?? "") : null;
  const preview = text === null ? null : [...text.slice(0, 2 * previewChars)].slice(0, previewChars).join("");
  return { id: note.id, updatedAt: note.updatedAt ?? null, preview, previewOf };
}

// The notes window's list, asked as its page starts: the answer comes back
// while the window's code loads and mounts, instead of after its first
// frame. Any change to the notes heard before it is taken makes it stale,
// and the window then asks again.
interface EarlyList {
  answer: Promise<NoteSummary[]>;
  /** The answer, once it is back. */
  value: NoteSummary[] | null;
  stale: boolean;
  stops: Promise<UnlistenFn>[];
}
let early: EarlyList | "taken" | null = null;

/** The early list's change listeners, let go once it is taken. */
function stopWatching(list: EarlyList): void {
  for (const unlisten of list.stops) void unlisten.then((fn) => fn());
}

/** Asks for the notes window's list ahead of the window (once per page). */
export function prefetchNoteSummaries(): void {
  if (early !== null) return;
  const list: EarlyList = { answer: Promise.resolve([]), value: null, stale: false, stops: [] };
  const stale = () => {
    list.stale = true;
  };
  const listening = (subscribe: () => Promise<UnlistenFn>) =>
    Promise.resolve()
      .then(subscribe)
      .catch((): UnlistenFn => {
        // Unheard changes could make the answer stale unnoticed.
        stale();
        return () => {};
      });
  list.stops = [
    listening(() => notesApi.onNoteCreated(stale)),
    listening(() => notesApi.onNoteUpdated(stale)),
    listening(() => notesApi.onNoteDeleted(stale)),
    listening(() => notesApi.onNotesCleared(stale)),
    listening(() => notesApi.onNotesCleanup(({ count }) => count !== 0 && stale())),
  ];
  list.answer = Promise.resolve().then(() => notesApi.getNoteSummaries());
  // A failed early list is asked again by the window, not reported here.
  list.answer.then((answer) => {
    markStartup(NOTES_LIST_MARK);
    list.value = answer;
  }, stale);
  early = list;
}

/**
 * The list asked ahead, when it is back and still current, for the window's
 * first frame. Only a look: a render may be thrown away before it is shown,
 * so the list is taken by `adoptArrivedSummaries` once the frame is in.
 */
export function arrivedSummaries(): NoteSummary[] | null {
  if (early === null || early === "taken" || early.stale) return null;
  return early.value;
}

/**
 * Takes the list asked ahead as the one the window shows: true when `shown`
 * is that list and no change to the notes has made it stale since; either
 * way it is taken, and later calls (and the promise below) answer nothing.
 */
export function adoptArrivedSummaries(shown: NoteSummary[]): boolean {
  if (early === null || early === "taken") return false;
  const list = early;
  early = "taken";
  stopWatching(list);
  return !list.stale && list.value === shown;
}

/**
 * The list asked ahead, once, or null when there is none or a change to the
 * notes made it stale before it was taken; one made stale on its way is
 * asked again.
 */
export function takePrefetchedSummaries(): Promise<NoteSummary[]> | null {
  if (early === null || early === "taken") return null;
  const list = early;
  early = "taken";
  if (list.stale) {
    stopWatching(list);
    return null;
  }
  return list.answer.then(
    (answer) => {
      stopWatching(list);
      return list.stale ? notesApi.getNoteSummaries() : answer;
    },
    () => {
      stopWatching(list);
      return notesApi.getNoteSummaries();
    },
  );
}

/** The preview's length in characters, as the native list cuts it. */
export const SUMMARY_PREVIEW_CHARS = 800;

export const notesService = {
  createManualNote: async (title: string, content: string, tags: readonly string[] = []): Promise<Note> =>
    await notesApi.createNote(title, content, tags.length > 0 ? tags.join(",") : undefined, "manual", "ready"),
  // One note read by its id, not found among every note: a large library
  // answers as fast as a small one.
  getNote: async (id: string): Promise<Note | null> => await notesApi.getNote(id),
  getNoteSummaries: async (): Promise<NoteSummary[]> => await notesApi.getNoteSummaries(),
  getNotePreviews: async (ids: readonly string[]): Promise<NotePreview[]> => await notesApi.getNotePreviews(ids),
  searchNoteIds: async (query: string): Promise<NoteSearchAnswer> => await notesApi.searchNoteIds(query),
  // The store builds the index of its one- and two-character searches on the
  // first of them (a library's worth of reading); asked ahead, it is ready for
  // the first letter typed.
  prepareSearch: async (): Promise<void> => await notesApi.prepareNoteSearch(),
  getAllNotes: async (): Promise<Note[]> => await notesApi.getNotes(),
  getAutomaticNotes: async (): Promise<Note[]> => await notesApi.getAutomaticNotes(),
  getManualNotes: async (): Promise<Note[]> => await notesApi.getManualNotes(),
  updateNote: async (id: string, changes: NoteChanges): Promise<Note> =>
    await notesApi.updateNote(id, noteUpdateFields(changes)),
  deleteNote: async (id: string): Promise<void> => await notesApi.deleteNote(id),
  clearAllNotes: async (): Promise<number> => await notesApi.clearAllNotes(),
  cleanupOldNotes: async (days: number): Promise<number> => await notesApi.cleanupOldNotes(days),
  searchNotes: async (query: string): Promise<Note[]> => await notesApi.searchNotes(query),
};
