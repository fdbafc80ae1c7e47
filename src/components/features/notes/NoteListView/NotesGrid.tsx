import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { NoteSummary } from "../../../../lib/api/notesApi";
import { markStartup, NOTES_ROWS_MARK } from "../../../../lib/startupMarks";
import { notePreviews, type PreviewStore } from "../data/notePreviews";
import { NoteCard, NoteTile, type NoteItemActions, type NoteLayout } from "./NoteCard";

// A virtual grid: the notes are cut into rows of as many columns as the
// width holds, and only the rows in view (and a few beyond) are in the DOM,
// whatever the size of the library. Rows are measured once drawn. Cards ask
// for the previews of the rows drawn, together, when those rows change.

export const TILE_MIN_WIDTH_PX = 88;
export const TILE_GAP_PX = 8;
export const CARD_COLUMNS = 3;
export const CARD_HEIGHT_PX = 250;
export const CARD_GAP_PX = 12;
const TILE_ROW_ESTIMATE_PX = 112;
const OVERSCAN_ROWS = 4;

export interface NotesGridProps {
  notes: NoteSummary[];
  layout: NoteLayout;
  actions: NoteItemActions;
  /** Shown instead of the grid when there is no note to show. */
  empty: ReactNode;
  /** The search text the notes answer (for those who wait for a search to be shown). */
  query?: string;
  /** Where cards' previews come from (the page's own by default). */
  previews?: PreviewStore;
}

// The page's timeline notes when the first rows went in, once: the notes
// benchmark prints it beside the first painted grid.
let rowsMarked = false;
function markRowsOnce(): void {
  if (rowsMarked) return;
  rowsMarked = true;
  markStartup(NOTES_ROWS_MARK);
}

/** Columns of tiles at least `TILE_MIN_WIDTH_PX` wide in `width` pixels (never fewer than one). */
export function tileColumns(width: number): number {
  return Math.max(1, Math.floor((width + TILE_GAP_PX) / (TILE_MIN_WIDTH_PX + TILE_GAP_PX)));
}

export function NotesGrid({ notes, layout, actions, empty, query = "", previews = notePreviews }: NotesGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const hasNotes = notes.length > 0;

  // The scroller is there before the notes (holding the empty or loading
  // state), so its size is known once they come and their first rows are
  // drawn in the same frame.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const tiles = layout === "tiles";
  // The scroller's padding (px-4) is not the grid's.
  const columns = tiles ? tileColumns(Math.max(0, width - 32)) : CARD_COLUMNS;
  const gap = tiles ? TILE_GAP_PX : CARD_GAP_PX;
  const rows = Math.ceil(notes.length / columns);

  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scroller.current,
    estimateSize: () => (tiles ? TILE_ROW_ESTIMATE_PX : CARD_HEIGHT_PX) + gap,
    overscan: OVERSCAN_ROWS,
  });

  // A new layout or column count changes every row's height.
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, tiles, columns]);

  useSyncExternalStore(previews.subscribe, previews.version);
  const items = virtualizer.getVirtualItems();
  const drawsRows = items.length > 0;
  useLayoutEffect(() => {
    if (drawsRows) markRowsOnce();
  }, [drawsRows]);
  const firstRow = items.length > 0 ? items[0].index : 0;
  const endRow = items.length > 0 ? items[items.length - 1].index + 1 : 0;
  useEffect(() => {
    if (!tiles && endRow > firstRow) previews.request(notes.slice(firstRow * columns, endRow * columns));
  }, [previews, tiles, notes, firstRow, endRow, columns]);

  const rendered = items.reduce((sum, row) => sum + Math.min(columns, notes.length - row.index * columns), 0);
  if (!hasNotes) {
    return (
      <div ref={scroller} className="flex min-h-0 flex-1 flex-col">
        {empty}
      </div>
    );
  }
  return (
    <div
      ref={scroller}
      className="min-h-0 flex-1 overflow-y-auto px-4 pb-6"
      data-testid="notes-grid"
      data-rendered={rendered}
      data-query={query}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((row) => (
          <div
            key={row.key}
            ref={virtualizer.measureElement}
            data-index={row.index}
            className="absolute left-0 top-0 grid w-full"
            style={{ transform: `translateY(${row.start}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap, paddingBottom: gap }}
          >
            {notes.slice(row.index * columns, row.index * columns + columns).map((note) =>
              tiles ? <NoteTile key={note.id} note={note} actions={actions} /> : <NoteCard key={note.id} note={note} preview={previews.get(note)} actions={actions} />,
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
