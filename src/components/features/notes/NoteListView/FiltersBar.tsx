import { ArrowDownUp, Filter, LayoutGrid, Rows3, Search, Trash2, X } from "lucide-react";
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "../../../../i18n";
import { activeFilterCount, type NoteTag, type NotesFilters, type SortBy, type StatusFilter } from "../data/notesFilters";
import type { NoteLayout } from "./NoteCard";

export const FOCUS_SEARCH_EVENT = "notes:focus-search";

function Dropdown({ label, testId, children }: { label: ReactNode; testId: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  return (
    <div ref={box} className="relative">
      <button type="button" data-testid={testId} className="flex items-center gap-1 rounded-full bg-white/5 px-3 py-1 text-xs hover:bg-white/10" onClick={() => setOpen((o) => !o)}>
        {label}
      </button>
      {open && (
        <div data-notes-popup className="absolute right-0 top-full z-30 mt-1 w-56 rounded-md border border-white/10 bg-neutral-900 p-2 text-xs shadow-xl" data-testid={`${testId}-menu`}>
          {children}
        </div>
      )}
    </div>
  );
}

export interface FiltersBarProps {
  filters: NotesFilters;
  setFilters: (update: (previous: NotesFilters) => NotesFilters) => void;
  tags: NoteTag[];
  onCreateTag: (name: string) => void;
  onDeleteTag: (tag: NoteTag) => void;
  layout: NoteLayout;
  onLayout: (layout: NoteLayout) => void;
}

/** Memoised: a search answer, which changes none of its props, does not draw it again. */
export const FiltersBar = memo(function FiltersBar({ filters, setFilters, tags, onCreateTag, onDeleteTag, layout, onLayout }: FiltersBarProps) {
  const { t } = useTranslation();
  const tn = (key: string, english: string) => t("notes", key, english);
  const [searchOpen, setSearchOpen] = useState(filters.q !== "");
  const [newTag, setNewTag] = useState("");
  const search = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const open = () => {
      setSearchOpen(true);
      setTimeout(() => search.current?.focus(), 0);
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, open);
    return () => window.removeEventListener(FOCUS_SEARCH_EVENT, open);
  }, []);

  const statusLabels: Record<StatusFilter, string> = {
    all: tn("all_statuses", "All statuses"),
    ready: tn("status_ready", "Ready"),
    generating: tn("status_generating", "Generating"),
    error: tn("status_error", "Error"),
  };
  const active = activeFilterCount(filters);
  const filterLabel =
    active > 1
      ? tn("n_filters", "{count} filters").replace("{count}", String(active))
      : (filters.tag ?? (filters.status !== "all" ? statusLabels[filters.status] : tn("filter", "Filter")));

  const addTag = () => {
    if (newTag.trim() === "") return;
    onCreateTag(newTag);
    setNewTag("");
  };
  const sortLabels: Record<SortBy, string> = { date: tn("sort_date", "Date"), title: tn("sort_title", "Title"), modified: tn("sort_modified", "Modified") };
  const row = "flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-white/10";

  return (
    <div className="flex items-center justify-end gap-2 px-4 py-2">
      {searchOpen ? (
        <div className="flex w-64 items-center gap-1 rounded-full bg-white/10 px-3 py-1">
          <Search size={12} className="opacity-60" />
          <input
            ref={search}
            // eslint-disable-next-line jsx-a11y/no-autofocus -- the search field the user just opened
            autoFocus
            value={filters.q}
            placeholder={tn("search_placeholder", "Search in notes...")}
            className="min-w-0 flex-1 bg-transparent text-xs outline-none"
            data-testid="notes-search-input"
            onChange={(event) => {
              const q = event.target.value;
              setFilters((f) => ({ ...f, q }));
            }}
            onBlur={() => {
              if (filters.q === "") setSearchOpen(false);
            }}
          />
        </div>
      ) : (
        <button type="button" data-testid="notes-search-open" className="flex items-center gap-1 rounded-full bg-white/5 px-3 py-1 text-xs hover:bg-white/10" onClick={() => setSearchOpen(true)}>
          <Search size={12} />
          {tn("search", "Search")}
        </button>
      )}
      <Dropdown testId="notes-filter" label={<><Filter size={12} />{filterLabel}</>}>
        <p className="mb-1 px-2 text-[10px] uppercase opacity-60">{tn("status", "Status")}</p>
        {(Object.keys(statusLabels) as StatusFilter[]).map((status) => (
          <button key={status} type="button" className={`${row} ${filters.status === status ? "bg-white/10" : ""}`} onClick={() => setFilters((f) => ({ ...f, status }))}>
            {statusLabels[status]}
          </button>
        ))}
        <div className="my-2 border-t border-white/10" />
        {tags.length === 0 && <p className="px-2 opacity-60">{tn("no_tags", "No tags yet")}</p>}
        {tags.map((tag) => (
          <div key={tag.id} className={`${row} ${filters.tag?.toLowerCase() === tag.name.toLowerCase() ? "bg-white/10" : ""}`}>
            <button type="button" className="flex flex-1 items-center gap-2" onClick={() => setFilters((f) => ({ ...f, tag: f.tag?.toLowerCase() === tag.name.toLowerCase() ? null : tag.name }))}>
              <span className="h-2 w-2 rounded-full" style={{ background: tag.color }} />
              {tag.name}
            </button>
            <button type="button" title={tn("delete_tag", "Delete tag")} aria-label={tn("delete_tag", "Delete tag")} onClick={() => onDeleteTag(tag)}>
              <Trash2 size={11} />
            </button>
          </div>
        ))}
        <div className="mt-2 flex gap-1">
          <input
            value={newTag}
            placeholder={tn("new_tag", "New tag...")}
            className="min-w-0 flex-1 rounded bg-white/5 px-2 py-1 outline-none"
            onChange={(event) => setNewTag(event.target.value)}
            onKeyDown={(event) => event.key === "Enter" && addTag()}
          />
          <button type="button" className="rounded bg-white/10 px-2 disabled:opacity-40" disabled={newTag.trim() === ""} onClick={addTag}>
            {tn("add_tag", "Add tag")}
          </button>
        </div>
        {active > 0 && (
          <button type="button" className={`${row} mt-2 justify-center`} onClick={() => setFilters((f) => ({ ...f, q: "", tag: null, status: "all" }))}>
            <X size={11} />
            {tn("clear", "Clear")}
          </button>
        )}
      </Dropdown>
      <Dropdown testId="notes-sort" label={<><ArrowDownUp size={12} />{tn("sort", "Sort")}</>}>
        {(Object.keys(sortLabels) as SortBy[]).map((sortBy) => (
          <button key={sortBy} type="button" className={`${row} ${filters.sortBy === sortBy ? "bg-white/10" : ""}`} onClick={() => setFilters((f) => ({ ...f, sortBy }))}>
            {sortLabels[sortBy]}
          </button>
        ))}
        <div className="my-2 border-t border-white/10" />
        <button type="button" className={row} onClick={() => setFilters((f) => ({ ...f, order: f.order === "asc" ? "desc" : "asc" }))}>
          {filters.order === "asc" ? tn("ascending", "Ascending") : tn("descending", "Descending")}
        </button>
      </Dropdown>
      <div className="flex rounded-full bg-white/5 p-0.5">
        <button type="button" title={tn("tiles", "Tiles")} aria-label={tn("tiles", "Tiles")} aria-pressed={layout === "tiles"} className={`rounded-full p-1 ${layout === "tiles" ? "bg-white/15" : ""}`} onClick={() => onLayout("tiles")}>
          <LayoutGrid size={12} />
        </button>
        <button type="button" title={tn("cards", "Cards")} aria-label={tn("cards", "Cards")} aria-pressed={layout === "cards"} className={`rounded-full p-1 ${layout === "cards" ? "bg-white/15" : ""}`} onClick={() => onLayout("cards")}>
          <Rows3 size={12} />
        </button>
      </div>
    </div>
  );
});
