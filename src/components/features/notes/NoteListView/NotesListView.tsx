import { useCallback, useEffect, useState } from "react";
import type { NoteSummary } from "../../../../lib/api/notesApi";
import { useTranslation } from "../../../../i18n";
import { activeFilterCount, type NoteTag, type NotesFilters, type SidebarSelection } from "../data/notesFilters";
import { FiltersBar, FOCUS_SEARCH_EVENT } from "./FiltersBar";
import { HeaderBar, selectionTitle } from "./HeaderBar";
import type { NoteItemActions, NoteLayout } from "./NoteCard";
import { NotesGrid } from "./NotesGrid";

export const VIEW_MODE_KEY = "kiru.notes.viewMode.v3";

export function readLayout(): NoteLayout {
  try {
    return window.localStorage.getItem(VIEW_MODE_KEY) === "cards" ? "cards" : "tiles";
  } catch {
    return "tiles";
  }
}

function writeLayout(layout: NoteLayout): void {
  try {
    window.localStorage.setItem(VIEW_MODE_KEY, layout);
  } catch {
    // The choice then lasts for this page only.
  }
}

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

export interface NotesListViewProps {
  notes: NoteSummary[];
  /** The search text `notes` answers. */
  searchedQuery?: string;
  allCount: number;
  isLoading: boolean;
  loadError: string | null;
  onRetry: () => void;
  filters: NotesFilters;
  setFilters: (update: (previous: NotesFilters) => NotesFilters) => void;
  selection: SidebarSelection | null;
  folderName?: string;
  tags: NoteTag[];
  onCreateTag: (name: string) => void;
  onDeleteTag: (tag: NoteTag) => void;
  actions: NoteItemActions;
  onCreate: () => void;
  onImport: () => void;
  onOpenListen: () => void;
}

export function NotesListView(props: NotesListViewProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [layout, setLayout] = useState<NoteLayout>(readLayout);
  const { filters, onCreate } = props;
  const chooseLayout = useCallback((next: NoteLayout) => {
    setLayout(next);
    writeLayout(next);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (typingTarget(event.target)) return;
      if (event.key === "/" || ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k")) {
        event.preventDefault();
        window.dispatchEvent(new Event(FOCUS_SEARCH_EVENT));
      } else if (event.key.toLowerCase() === "n" && !event.metaKey && !event.ctrlKey && !event.altKey) {
        event.preventDefault();
        onCreate();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCreate]);

  const emptyState = (title: string, text: string, action?: { label: string; run: () => void }) => (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center" data-testid="notes-empty">
      <p className="text-sm font-medium">{title}</p>
      <p className="text-xs opacity-60">{text}</p>
      {action && (
        <button type="button" className="ink-fixed mt-2 rounded-md bg-blue-600 px-3 py-1 text-xs text-white" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );

  let empty;
  if (props.isLoading && props.allCount === 0) {
    empty = <div className="flex flex-1 items-center justify-center text-xs opacity-60">{tn("loading_notes", "Loading notes...")}</div>;
  } else if (props.loadError !== null && props.allCount === 0) {
    empty = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center" role="alert">
        <p className="text-sm font-medium">{tn("load_failed", "Unable to load notes")}</p>
        <p className="text-xs opacity-60">{props.loadError}</p>
        <button type="button" className="rounded-md bg-white/10 px-3 py-1 text-xs" onClick={props.onRetry}>
          {tn("retry", "Retry")}
        </button>
      </div>
    );
  } else if (activeFilterCount(filters) > 0) {
    empty = emptyState(tn("empty_filtered", "No notes match these filters"), tn("empty_filtered_hint", "Try another search, tag or status filter."));
  } else if (filters.view === "favorites") {
    empty = emptyState(tn("empty_favorites", "No favorite notes"), tn("empty_favorites_hint", "Favorite a note to find it here."));
  } else if (filters.view === "archived") {
    empty = emptyState(tn("empty_archived", "No archived notes"), tn("empty_archived_hint", "Archived notes will appear here."));
  } else if (filters.tab === "manual") {
    empty = emptyState(tn("empty_manual", "No manual notes"), tn("empty_manual_hint", "Click 'Create note' to add your own notes"), {
      label: tn("create_note", "Create note"),
      run: onCreate,
    });
  } else {
    empty = emptyState(tn("empty_automatic", "No automatic notes"), tn("empty_automatic_hint", "Automatic notes are created during listening sessions"), {
      label: tn("open_listen", "Open Listen"),
      run: props.onOpenListen,
    });
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <HeaderBar
        title={selectionTitle(props.selection, tn, props.folderName)}
        count={props.notes.length}
        manualTab={filters.tab === "manual" && filters.folderId === null}
        onCreate={onCreate}
        onImport={props.onImport}
      />
      <FiltersBar
        filters={filters}
        setFilters={props.setFilters}
        tags={props.tags}
        onCreateTag={props.onCreateTag}
        onDeleteTag={props.onDeleteTag}
        layout={layout}
        onLayout={chooseLayout}
      />
      <NotesGrid notes={props.notes} layout={layout} actions={props.actions} empty={empty} query={props.searchedQuery} />
    </div>
  );
}
