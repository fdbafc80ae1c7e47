import type { NoteSearchAnswer, NoteSummary } from "../../../../lib/api/notesApi";

// What the notes window lists, as pure functions of the loaded summaries:
// the filters, the sort, the sidebar's tag counts and the tag colours. The
// lower-cased tags of each note are made once per load (`searchIndex`); the
// search text itself is matched natively, over the store's index, and comes
// in as the matching ids or, when most notes match, the others.

/** What the list works on: a summary, or a whole note (which has every field of one). */
type Listed = Pick<NoteSummary, "id" | "title" | "tags" | "noteType" | "status" | "favorite" | "archived" | "folderId" | "createdAt" | "updatedAt">;

export type NotesTab = "all" | "auto" | "manual";
export type NotesView = "all" | "favorites" | "archived";
export type StatusFilter = "all" | "ready" | "generating" | "error";
export type SortBy = "date" | "title" | "modified";
export type SortOrder = "asc" | "desc";

export interface NotesFilters {
  tab: NotesTab;
  q: string;
  tag: string | null;
  status: StatusFilter;
  sortBy: SortBy;
  order: SortOrder;
  view: NotesView;
  folderId: string | null;
}

export const DEFAULT_FILTERS: NotesFilters = {
  tab: "all",
  q: "",
  tag: null,
  status: "all",
  sortBy: "date",
  order: "desc",
  view: "all",
  folderId: null,
};

/** A tag of the tag store. */
export interface NoteTag {
  id: string;
  name: string;
  color: string;
  count: number;
  createdAt: number;
  lastUsed: number;
}

export const TAG_PALETTE = [
  "#ef4444",
  "#f97316",
  "#eab308",
  "#22c55e",
  "#06b6d4",
  "#3b82f6",
  "#8b5cf6",
  "#ec4899",
  "#64748b",
  "#78716c",
] as const;

/** The palette entry of a name's 32-bit string hash. */
export function generateTagColor(name: string): string {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) h = (h * 32 - h + name.charCodeAt(i)) | 0;
  return TAG_PALETTE[Math.abs(h) % TAG_PALETTE.length];
}

/** The tag names of a note's text, as stored (split on ",", empty pieces dropped). */
export function splitTags(tags: string | null | undefined): string[] {
  return (tags ?? "").split(",").filter((name) => name !== "");
}

/** Trimmed, non-empty names: how tags are compared. */
function trimmedTags(tags: string | null | undefined): string[] {
  return splitTags(tags)
    .map((name) => name.trim())
    .filter((name) => name !== "");
}

export function isAutomatic(note: Pick<Listed, "noteType">): boolean {
  return note.noteType === "automatic";
}

/** Per note, its lower-cased tag names. */
export type SearchIndex = Map<string, string[]>;

export function searchIndex(notes: readonly Listed[]): SearchIndex {
  const index: SearchIndex = new Map();
  for (const note of notes) index.set(note.id, trimmedTags(note.tags).map((name) => name.toLowerCase()));
  return index;
}

function tagsOf(note: Listed, index: SearchIndex): string[] {
  return index.get(note.id) ?? searchIndex([note]).get(note.id)!;
}

/**
 * The notes the search text keeps, as the store's search answered them for
 * `query`: those of `ids`, or with `except` every note but those; null while
 * no search is active.
 */
export interface SearchMatches {
  query: string;
  ids: ReadonlySet<string>;
  except: boolean;
}

export function searchMatches(query: string, answer: NoteSearchAnswer): SearchMatches {
  return "except" in answer ? { query, ids: new Set(answer.except), except: true } : { query, ids: new Set(answer.ids), except: false };
}

/** Whether two answers keep the same notes of any list. */
export function sameMatches(a: SearchMatches, b: SearchMatches): boolean {
  if (a === b) return true;
  if (a.except !== b.except || a.ids.size !== b.ids.size) return false;
  for (const id of a.ids) if (!b.ids.has(id)) return false;
  return true;
}

function matched(note: Listed, matches: SearchMatches): boolean {
  return matches.ids.has(note.id) !== matches.except;
}

function keeps(note: Listed, filters: NotesFilters, index: SearchIndex, matches: SearchMatches | null, tag: string | null): boolean {
  if (filters.folderId !== null) {
    if (note.folderId !== filters.folderId) return false;
  } else {
    if (filters.tab === "auto" && !isAutomatic(note)) return false;
    if (filters.tab === "manual" && note.noteType !== "manual") return false;
    if (filters.view === "archived") {
      if (note.archived !== true) return false;
    } else {
      if (note.archived === true) return false;
      if (filters.view === "favorites" && note.favorite !== true) return false;
    }
  }
  if (tag !== null && !tagsOf(note, index).includes(tag)) return false;
  if (filters.status !== "all" && note.status !== filters.status) return false;
  if (matches !== null && !matched(note, matches)) return false;
  return true;
}

function modifiedAt(note: Listed): number {
  return note.updatedAt ? note.updatedAt : note.createdAt;
}

/**
 * The notes the filters keep, sorted; equal keys keep the given order. A
 * search text keeps the notes in `matches` (the store's answer for it, or
 * for the text typed before while that answer is on its way).
 */
export function applyNotesFilters<T extends Listed>(
  notes: readonly T[],
  filters: NotesFilters,
  index: SearchIndex,
  matches: SearchMatches | null = null,
): T[] {
  const tag = filters.tag === null ? null : filters.tag.trim().toLowerCase();
  const search = filters.q === "" ? null : matches;
  const kept = notes.filter((note) => keeps(note, filters, index, search, tag));
  const compare = (a: Listed, b: Listed): number => {
    if (filters.sortBy === "title") {
      const x = a.title.toLowerCase();
      const y = b.title.toLowerCase();
      return x < y ? -1 : x > y ? 1 : 0;
    }
    if (filters.sortBy === "modified") return modifiedAt(a) - modifiedAt(b);
    return a.createdAt - b.createdAt;
  };
  const sign = filters.order === "desc" ? -1 : 1;
  // The list comes newest first, the window's first order: already in
  // order, it is kept as it is (as the stable sort would keep it).
  if (kept.every((note, i) => i === 0 || sign * compare(kept[i - 1], note) <= 0)) return kept;
  const keyed = kept.map((note, position) => ({ note, position }));
  keyed.sort((a, b) => sign * compare(a.note, b.note) || a.position - b.position);
  return keyed.map((k) => k.note);
}

/**
 * The notes of `listed` (the filters' list without a search text) that
 * `matches` keeps, in its order: what `applyNotesFilters` answers with the
 * search text, without filtering and sorting the whole library again on
 * every keystroke. `listed` itself when every note matches, and `shown`
 * (the list shown before) when it holds the same notes, so the grid draws
 * nothing again for a keystroke that changes nothing.
 */
export function narrowToMatches<T extends Listed>(listed: T[], matches: SearchMatches, shown: readonly T[] = listed): T[] {
  if (matches.except && matches.ids.size === 0) return listed;
  const kept = listed.filter((note) => matched(note, matches));
  return kept.length === shown.length && kept.every((note, i) => note === shown[i]) ? (shown as T[]) : kept;
}

/** One for a search text, one for a tag, one for a status other than "all". */
export function activeFilterCount(filters: NotesFilters): number {
  return (filters.q !== "" ? 1 : 0) + (filters.tag !== null ? 1 : 0) + (filters.status !== "all" ? 1 : 0);
}

export interface SidebarTag {
  id: string;
  name: string;
  color: string;
  count: number;
}

/**
 * The tags the notes use, each counted once per note by lower-cased name,
 * named and coloured after the store's tag of that name when there is one.
 */
export function sidebarTags(notes: readonly Listed[], storeTags: readonly NoteTag[]): SidebarTag[] {
  const counted = new Map<string, { firstSpelling: string; count: number }>();
  for (const note of notes) {
    const seen = new Set<string>();
    for (const name of trimmedTags(note.tags)) {
      const key = name.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      const entry = counted.get(key);
      if (entry) entry.count += 1;
      else counted.set(key, { firstSpelling: name, count: 1 });
    }
  }
  const byName = new Map(storeTags.map((tag) => [tag.name.toLowerCase(), tag]));
  return [...counted].map(([key, { firstSpelling, count }]) => {
    const stored = byName.get(key);
    return stored
      ? { id: stored.id, name: stored.name, color: stored.color, count }
      : { id: `orphan:${key}`, name: firstSpelling, color: generateTagColor(firstSpelling), count };
  });
}

export type SidebarSelection = "auto" | "manual" | "all" | "favorites" | "archived";

/** The filters a sidebar section sets; any section leaves its folder. */
export function filtersForSelection(selection: SidebarSelection): Pick<NotesFilters, "tab" | "view" | "folderId"> {
  switch (selection) {
    case "auto":
    case "manual":
      return { tab: selection, view: "all", folderId: null };
    case "favorites":
    case "archived":
      return { tab: "all", view: selection, folderId: null };
    default:
      return { tab: "all", view: "all", folderId: null };
  }
}

/** The section the filters stand for, as the sidebar marks it. */
export function selectionOf(filters: NotesFilters): SidebarSelection {
  if (filters.view !== "all") return filters.view;
  if (filters.tab !== "all") return filters.tab;
  return "all";
}

/** A title without its parenthesised parts, as tiles show it. */
export function tileTitle(title: string): string {
  return title.replace(/\s*\([^)]*\)/g, "").trim();
}
