import { useCallback, useEffect, useRef, useState } from "react";
import { notesApi, type Note } from "../../../../lib/api/notesApi";
import { notesService } from "../../../../lib/api/notesService";
import { logger } from "../../../../lib/logger";
import { errorText } from "../../../../lib/errors";
import { splitTags } from "../data/notesFilters";

// One note for a window of its own: read by its id, then followed through
// "notes:updated". The edit fields are filled from the first loaded note
// (which is not an edit: opening a note writes nothing); later stored
// versions replace them only while no edit of the user's waits to be saved,
// so the window never saves older values over newer ones.

export interface LoadedNote {
  note: Note | null;
  title: string;
  content: string;
  tags: string[];
  setTitle: (title: string) => void;
  setContent: (content: string) => void;
  setTags: (tags: string[]) => void;
  /** Counts the user's changes of the fields. */
  revision: number;
  /** Taken when a save starts: the user's edits it carries. */
  beginSave: () => number;
  /** After that save succeeded: those edits no longer wait. */
  markSaved: (token: number) => void;
  loadNote: () => Promise<void>;
  refresh: () => Promise<void>;
  isLoading: boolean;
  /** Adopts a note answered by a save. */
  adopt: (note: Note) => void;
}

export function useLoadNote(noteId: string): LoadedNote {
  const [note, setNote] = useState<Note | null>(null);
  const [title, setTitleState] = useState("");
  const [content, setContentState] = useState("");
  const [tags, setTagsState] = useState<string[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [revision, setRevision] = useState(0);
  const filled = useRef(false);
  const userRevision = useRef(0);
  const savedUserRevision = useRef(0);
  const revisionRef = useRef(0);
  revisionRef.current = revision;

  const takeIn = useCallback((next: Note) => {
    setNote(next);
    if (!filled.current) {
      filled.current = true;
      setTitleState(next.title);
      setContentState(next.content);
      setTagsState(splitTags(next.tags));
      return;
    }
    if (userRevision.current === savedUserRevision.current) {
      setTitleState(next.title);
      setContentState(next.content);
      setTagsState(splitTags(next.tags));
    }
  }, []);

  const loadNote = useCallback(async () => {
    setIsLoading(true);
    try {
      const found = await notesService.getNote(noteId);
      if (found) takeIn(found);
    } catch (error) {
      logger.warn("Failed to load the detached note", { error: errorText(error) });
    } finally {
      setIsLoading(false);
    }
  }, [noteId, takeIn]);

  useEffect(() => {
    void loadNote();
    const stop = notesApi
      .onNoteUpdated((updated) => {
        if (updated?.id === noteId) takeIn(updated);
      })
      .catch((error: unknown) => {
        logger.warn("Detached note live updates unavailable", { error: errorText(error) });
        return () => {};
      });
    return () => void stop.then((unlisten) => unlisten());
  }, [noteId, loadNote, takeIn]);

  const edit = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    userRevision.current += 1;
    setRevision((r) => r + 1);
  };

  return {
    note,
    title,
    content,
    tags,
    setTitle: edit(setTitleState),
    setContent: edit(setContentState),
    setTags: edit(setTagsState),
    revision,
    beginSave: () => userRevision.current,
    markSaved: (token: number) => {
      if (token > savedUserRevision.current) savedUserRevision.current = token;
    },
    loadNote,
    refresh: loadNote,
    isLoading,
    adopt: (saved: Note) => setNote(saved),
  };
}
