import { memo } from "react";
import { NotesPanel } from "../../features/notes/NotesPanel";

// The notes window (route "notes"); its own chunk. It takes nothing from the
// page's root, so the root's own updates (the sign-in state, the bar's
// toggles) do not draw the window again.
export const NotesWindow = memo(function NotesWindow() {
  return (
    <div className="h-screen w-screen overflow-hidden bg-neutral-950 text-white">
      <NotesPanel />
    </div>
  );
});
