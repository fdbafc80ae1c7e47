import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { Note } from "../../../../lib/api/notesApi";
import { NoteCard, NoteTile, type NoteItemActions, type NoteLayout } from "./NoteCard";

// The list grows as it scrolls: 30 notes first, 30 more whenever the bottom
// comes within 400 px or the rendered notes do not fill the view. Cards off
// screen skip layout and paint (content-visibility).

export const GRID_PAGE = 30;
export const GROW_MARGIN_PX = 400;

export interface NotesGridProps {
  notes: Note[];
  layout: NoteLayout;
  actions: NoteItemActions;
  /** Shown instead of the grid when there is no note to show. */
  empty: ReactNode;
}

export function NotesGrid({ notes, layout, actions, empty }: NotesGridProps) {
  const [count, setCount] = useState(GRID_PAGE);
  const scroller = useRef<HTMLDivElement>(null);

  // A new filtered list starts again at one page.
  useEffect(() => setCount(GRID_PAGE), [notes]);

  const grow = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const nearBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - GROW_MARGIN_PX;
    if (nearBottom) setCount((c) => (c < notes.length ? c + GRID_PAGE : c));
  }, [notes.length]);

  // Until the rendered notes fill the view, keep adding pages.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && count < notes.length && el.scrollHeight <= el.clientHeight) setCount((c) => c + GRID_PAGE);
  }, [count, notes.length]);

  if (notes.length === 0) return <>{empty}</>;
  const shown = notes.slice(0, count);
  return (
    <div ref={scroller} onScroll={grow} className="min-h-0 flex-1 overflow-y-auto px-4 pb-6" data-testid="notes-grid" data-rendered={shown.length}>
      {layout === "tiles" ? (
        <div className="grid gap-2" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(88px, 1fr))" }}>
          {shown.map((note) => (
            <div key={note.id} style={{ contentVisibility: "auto", containIntrinsicSize: "auto 110px" }}>
              <NoteTile note={note} actions={actions} />
            </div>
          ))}
        </div>
      ) : (
        <div className="grid grid-cols-3 gap-3">
          {shown.map((note) => (
            <div key={note.id} style={{ contentVisibility: "auto", containIntrinsicSize: "auto 250px" }}>
              <NoteCard note={note} actions={actions} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
