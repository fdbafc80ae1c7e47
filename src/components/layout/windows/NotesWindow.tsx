import { useEffect } from "react";
import { NotesPanel } from "../../features/notes/NotesPanel";

// The notes window (route "notes"); its own chunk. It is drawn dark whatever
// the theme, so what the theme colours inside it (its toasts, drawn outside
// this element) takes the dark theme's text and fill: a light theme's grey
// text on a toast over this dark page could hardly be read.
export function NotesWindow() {
  useEffect(() => {
    document.body.dataset.surface = "dark";
    return () => {
      delete document.body.dataset.surface;
    };
  }, []);
  return (
    <div className="h-screen w-screen overflow-hidden bg-neutral-950 text-white">
      <NotesPanel />
    </div>
  );
}
