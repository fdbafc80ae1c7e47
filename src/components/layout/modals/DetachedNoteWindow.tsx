// One note in a window of its own (route "detached-note?noteId=<id>"); its own chunk.
export interface DetachedNoteWindowProps {
  /** Never empty: the frame shows its own message when the route has no id. */
  noteId: string;
  onClose: () => void;
}

export function DetachedNoteWindow(_props: DetachedNoteWindowProps): null {
  return null;
}
