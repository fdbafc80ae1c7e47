import { randomBase36 } from "../../../../lib/random";
import { generateTagColor, type NoteTag } from "./notesFilters";

// The known tags with their colours, in the page's local storage. Notes hold
// their tag names themselves; this store only names and colours them, and is
// shared by every window through the storage (read again at each operation).

export const TAGS_STORAGE_KEY = "kiru-tags";

function readTags(): NoteTag[] {
  try {
    const text = window.localStorage.getItem(TAGS_STORAGE_KEY);
    const value: unknown = text === null ? [] : JSON.parse(text);
    return Array.isArray(value) ? (value as NoteTag[]) : [];
  } catch {
    return [];
  }
}

/** A failure to write reaches the caller. */
function writeTags(tags: NoteTag[]): void {
  window.localStorage.setItem(TAGS_STORAGE_KEY, JSON.stringify(tags));
}

export const tagsStore = {
  /** Most recently used first. */
  getAllTags: (): NoteTag[] => [...readTags()].sort((a, b) => b.lastUsed - a.lastUsed),

  /** The tag of that name in any case, else a new one. */
  createTag: (name: string, color?: string): NoteTag => {
    const trimmed = name.trim();
    const tags = readTags();
    const existing = tags.find((tag) => tag.name.toLowerCase() === trimmed.toLowerCase());
    if (existing) return existing;
    const now = Date.now();
    const tag: NoteTag = {
      id: `tag_${now}_${randomBase36(9)}`,
      name: trimmed,
      color: color ?? generateTagColor(trimmed),
      count: 0,
      createdAt: now,
      lastUsed: now,
    };
    writeTags([...tags, tag]);
    return tag;
  },

  deleteTag: (id: string): void => {
    const tags = readTags();
    if (!tags.some((tag) => tag.id === id)) throw new Error(`Tag with id ${id} not found`);
    writeTags(tags.filter((tag) => tag.id !== id));
  },

  /** Names containing the text (any case); those starting with it first, then the most used. */
  searchTags: (text: string): NoteTag[] => {
    const needle = text.toLowerCase();
    return readTags()
      .filter((tag) => tag.name.toLowerCase().includes(needle))
      .sort((a, b) => {
        const aStarts = a.name.toLowerCase().startsWith(needle) ? 0 : 1;
        const bStarts = b.name.toLowerCase().startsWith(needle) ? 0 : 1;
        return aStarts - bStarts || b.count - a.count;
      });
  },

  generateTagColor,
};
