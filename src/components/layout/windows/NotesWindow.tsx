import { NotesPanel } from "../../features/notes/NotesPanel";

// The notes window (route "notes"); its own chunk.
export function NotesWindow() {
  return (
    <div className="h-screen w-screen overflow-hidden bg-neutral-950 text-white">
      <NotesPanel />
    </div>
  );
}
