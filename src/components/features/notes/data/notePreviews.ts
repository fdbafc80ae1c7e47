import { notesService } from "../../../../lib/api/notesService";
import type { NotePreview, NoteSummary } from "../../../../lib/api/notesApi";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";

// The cards' previews. The list holds no previews (ten thousand of them are
// megabytes to read, send and parse before anything shows); a card's preview
// is asked for when its row comes into view, once per version of the note
// (its id and updatedAt), the rows in view asked together. A note changed in
// this window or another arrives whole through its event, and its preview is
// taken from it without asking.

type Listed = Pick<NoteSummary, "id" | "updatedAt">;

/** Previews held at most: several screens of cards either way of the one shown. */
const HELD_LIMIT = 2000;
/** What one request asks at most (the native command refuses more). */
export const PREVIEWS_PER_REQUEST = 500;

/** A preview; null: the note has none, or no longer exists; undefined: not here yet. */
export type HeldPreview = NotePreview | null | undefined;

export interface PreviewStore {
  get: (note: Listed) => HeldPreview;
  /** Asks for the previews of `notes` that are neither held nor already asked. */
  request: (notes: readonly Listed[]) => void;
  /** Takes in the preview of a note read whole. */
  put: (preview: NotePreview) => void;
  subscribe: (listener: () => void) => () => void;
  /** Changes with every preview taken in (for `useSyncExternalStore`). */
  version: () => number;
}

function keyOf(id: string, updatedAt: number | null | undefined): string {
  return `${id}\u0000${updatedAt ?? 0}`;
}

export function createPreviewStore(
  fetchPreviews: (ids: readonly string[]) => Promise<NotePreview[]> = notesService.getNotePreviews,
): PreviewStore {
  const held = new Map<string, NotePreview | null>();
  const asked = new Set<string>();
  const listeners = new Set<() => void>();
  let version = 0;

  const hold = (key: string, preview: NotePreview | null) => {
    held.delete(key);
    held.set(key, preview);
    // The oldest taken in goes first.
    while (held.size > HELD_LIMIT) held.delete(held.keys().next().value as string);
  };
  const changed = () => {
    version += 1;
    for (const listener of [...listeners]) listener();
  };

  const ask = (wanted: Listed[]) => {
    const keys = wanted.map((note) => keyOf(note.id, note.updatedAt));
    for (const key of keys) asked.add(key);
    fetchPreviews(wanted.map((note) => note.id)).then(
      (previews) => {
        const byId = new Map(previews.map((preview) => [preview.id, preview]));
        wanted.forEach((note, i) => {
          const preview = byId.get(note.id) ?? null;
          // Held for the version asked: a note changed meanwhile shows its
          // newer preview until the list catches up with its event.
          hold(keys[i], preview);
          if (preview) hold(keyOf(preview.id, preview.updatedAt), preview);
          asked.delete(keys[i]);
        });
        changed();
      },
      (error: unknown) => {
        // Asked again when the rows in view change.
        for (const key of keys) asked.delete(key);
        logger.warn("Note previews unavailable", { error: errorText(error) });
      },
    );
  };

  return {
    get: (note) => held.get(keyOf(note.id, note.updatedAt)),
    request: (notes) => {
      const wanted: Listed[] = [];
      const seen = new Set<string>();
      for (const note of notes) {
        const key = keyOf(note.id, note.updatedAt);
        if (held.has(key) || asked.has(key) || seen.has(key)) continue;
        seen.add(key);
        wanted.push(note);
      }
      for (let start = 0; start < wanted.length; start += PREVIEWS_PER_REQUEST) ask(wanted.slice(start, start + PREVIEWS_PER_REQUEST));
    },
    put: (preview) => {
      hold(keyOf(preview.id, preview.updatedAt), preview);
      changed();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
  };
}

/** The page's previews, shared by its list and its change events. */
export const notePreviews = createPreviewStore();
