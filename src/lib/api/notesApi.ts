import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";
import { definedArgs } from "./args";

/** A stored note, as the notes commands answer it. */
export interface Note {
  id: string;
  title: string;
  content: string;
  /** Tag names joined by ",". */
  tags?: string | null;
  /** "manual" or "automatic". */
  noteType: string;
  /** "ready", "generating" or "error". */
  status: string;
  transcript?: string | null;
  /** Seconds. */
  duration?: number | null;
  favorite?: boolean;
  archived?: boolean;
  color?: string | null;
  typeLabel?: string | null;
  folderId?: string | null;
  /** JSON text of the session's questions and answers. */
  qa?: string | null;
  createdAt: number;
  updatedAt?: number | null;
}

/** A note as the notes window lists it: every field of the `Note` but its long texts. */
export type NoteSummary = Omit<Note, "content" | "transcript" | "qa">;

/**
 * What a card shows of a note, asked for the cards in view: the start of its
 * content (or, without content, of its transcript), at most a few hundred
 * characters, as of the note's `updatedAt`.
 */
export interface NotePreview {
  id: string;
  updatedAt?: number | null;
  preview: string | null;
  /** Which text `preview` starts: null when the note has neither. */
  previewOf: "content" | "transcript" | null;
}

/** The fields `update_note` reads; every one optional. */
export interface NoteUpdateFields {
  title?: string;
  content?: string;
  tags?: string;
  status?: string;
  transcript?: string;
  duration?: number;
  favorite?: boolean;
  archived?: boolean;
  color?: string;
  typeLabel?: string;
  folderId?: string;
  createdAt?: number;
}

/** A regenerated session record, not stored yet. */
export interface SummaryPreview {
  title: string;
  content: string;
}

function listen<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
  return listenEvent<T>(event, (e) => callback(e.payload));
}

/**
 * A search's matches: the ids of the matching notes, or, when most notes
 * match, the ids of every note that does not (fewer to carry and to read).
 * Ids come in no order.
 */
export type NoteSearchAnswer = { ids: string[] } | { except: string[] };

/** The list's answer: the keys once, then each note's values in their order. */
interface SummaryRows {
  fields: string[];
  rows: unknown[][];
}

const LIST_UNREADABLE = "The notes list could not be read";

/** The summaries of the list's answer; one of another shape is refused. */
export function summariesOfRows(answer: unknown): NoteSummary[] {
  const { fields, rows } = (answer ?? {}) as Partial<SummaryRows>;
  if (!Array.isArray(fields) || !Array.isArray(rows) || !fields.every((f) => typeof f === "string")) throw new Error(LIST_UNREADABLE);
  const width = fields.length;
  const summaries = new Array<NoteSummary>(rows.length);
  for (let r = 0; r < rows.length; r += 1) {
    const row = rows[r];
    if (!Array.isArray(row) || row.length !== width) throw new Error(LIST_UNREADABLE);
    const summary: Record<string, unknown> = {};
    for (let f = 0; f < width; f += 1) summary[fields[f]] = row[f];
    summaries[r] = summary as unknown as NoteSummary;
  }
  return summaries;
}

export const notesApi = {
  getNotes: async (): Promise<Note[]> => await invokeCommand<Note[]>("get_notes"),
  getNoteSummaries: async (): Promise<NoteSummary[]> => summariesOfRows(await invokeCommand<SummaryRows>("get_note_summaries")),
  /** The previews of the notes found among `ids` (at most 500), in that order. */
  getNotePreviews: async (ids: readonly string[]): Promise<NotePreview[]> =>
    await invokeCommand<NotePreview[]>("get_note_previews", { ids }),
  /** The whole note, or null when there is none with that id. */
  getNote: async (id: string): Promise<Note | null> => await invokeCommand<Note | null>("get_note", { id }),
  /** The notes whose title, content, transcript or tags contain the query, without case (see `NoteSearchAnswer`). */
  searchNoteIds: async (query: string): Promise<NoteSearchAnswer> => await invokeCommand<NoteSearchAnswer>("search_note_ids", { query }),
  prepareNoteSearch: async (): Promise<void> => await invokeCommand<void>("prepare_note_search"),
  createNote: async (
    title: string,
    content: string,
    tags?: string,
    noteType?: string,
    status?: string,
    transcript?: string,
    duration?: number,
  ): Promise<Note> =>
    await invokeCommand<Note>(
      "create_note",
      definedArgs({ title, content, tags, noteType, status, transcript, duration }),
    ),
  updateNote: async (id: string, fields: NoteUpdateFields): Promise<Note> =>
    await invokeCommand<Note>("update_note", definedArgs({ id, ...fields })),
  deleteNote: async (id: string): Promise<void> => {
    await invokeCommand("delete_note", { id });
  },
  searchNotes: async (query: string): Promise<Note[]> => await invokeCommand<Note[]>("search_notes", { query }),
  filterNotes: async (noteType?: string, status?: string): Promise<Note[]> =>
    await invokeCommand<Note[]>("filter_notes", definedArgs({ noteType, status })),
  getAutomaticNotes: async (): Promise<Note[]> => await invokeCommand<Note[]>("get_automatic_notes"),
  getManualNotes: async (): Promise<Note[]> => await invokeCommand<Note[]>("get_manual_notes"),
  clearAllNotes: async (): Promise<number> => await invokeCommand<number>("clear_all_notes"),
  /** Deletes the notes older than `autoDeleteDays` days (0: none); answers how many went. */
  cleanupOldNotes: async (autoDeleteDays: number): Promise<number> =>
    await invokeCommand<number>("cleanup_old_notes", { autoDeleteDays }),
  previewSummary: async (id: string, token: string, instruction?: string): Promise<SummaryPreview> =>
    await invokeCommand<SummaryPreview>("preview_note_summary", definedArgs({ id, token, instruction })),
  generateNoteFromTranscript: async (
    transcript: string,
    token: string,
    durationSec?: number,
    sessionStartedAt?: number,
    qa?: string,
  ): Promise<Note> =>
    await invokeCommand<Note>(
      "generate_note_from_transcript",
      definedArgs({ transcript, token, durationSec, sessionStartedAt, qa }),
    ),
  onNoteCreated: (callback: (note: Note) => void) => listen<Note>("notes:created", callback),
  onNoteUpdated: (callback: (note: Note) => void) => listen<Note>("notes:updated", callback),
  onNoteDeleted: (callback: (payload: { id: string }) => void) => listen<{ id: string }>("notes:deleted", callback),
  onNotesCleared: (callback: () => void) => listen<unknown>("notes:cleared", () => callback()),
  onNotesCleanup: (callback: (payload: { count: number }) => void) =>
    listen<{ count: number }>("notes:cleanup", callback),
};
