// The notes window (route "notes"); its own chunk.
export function NotesWindow(): null {
  return null;
}
