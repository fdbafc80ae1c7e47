import { useCallback, useEffect, useState } from "react";
import { notesApi, type Note } from "../../../../lib/api/notesApi";
import { notesService } from "../../../../lib/api/notesService";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";

// The whole note open in the notes window's detail: read by its id when it
// opens (the list holds summaries only), then kept current by
// "notes:updated" and by the notes our own saves answer.

export interface OpenNote {
  note: Note | null;
  /** Takes in a note a save answered. */
  adopt: (note: Note) => void;
}

export function useOpenNote(id: string | null): OpenNote {
  const [note, setNote] = useState<Note | null>(null);

  useEffect(() => {
    setNote(null);
    if (id === null) return;
    let current = true;
    notesService.getNote(id).then(
      (found) => {
        if (current && found) setNote((shown) => shown ?? found);
      },
      (error: unknown) => logger.warn("Failed to load the note", { error: errorText(error) }),
    );
    const stop = notesApi
      .onNoteUpdated((updated) => {
        if (current && updated?.id === id) setNote(updated);
      })
      .catch((error: unknown) => {
        logger.warn("Open note live updates unavailable", { error: errorText(error) });
        return () => {};
      });
    return () => {
      current = false;
      void stop.then((unlisten) => unlisten());
    };
  }, [id]);

  const adopt = useCallback((saved: Note) => setNote((shown) => (shown && shown.id === saved.id ? saved : shown)), []);
  return { note, adopt };
}
