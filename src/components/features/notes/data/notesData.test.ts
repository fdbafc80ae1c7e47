import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Note } from "../../../../lib/api/notesApi";
import {
  activeFilterCount,
  applyNotesFilters,
  DEFAULT_FILTERS,
  filtersForSelection,
  generateTagColor,
  narrowToMatches,
  sameMatches,
  searchIndex,
  searchMatches,
  selectionOf,
  sidebarTags,
  tileTitle,
  type NotesFilters,
  type NoteTag,
} from "./notesFilters";
import { TAGS_STORAGE_KEY, tagsStore } from "./tagsStore";

function note(id: string, fields: Partial<Note> = {}): Note {
  return { id, title: id, content: "", noteType: "manual", status: "ready", createdAt: 0, ...fields };
}

const NOTES: Note[] = [
  note("auto1", { noteType: "automatic", createdAt: 5, tags: "Work, urgent", transcript: "Budget review" }),
  note("man1", { createdAt: 3, favorite: true, tags: "work" }),
  note("arch", { createdAt: 4, archived: true, folderId: "f1" }),
  note("inF", { createdAt: 2, folderId: "f1", status: "error", content: "<p>Roadmap</p>" }),
  note("gen", { noteType: "automatic", createdAt: 1, status: "generating", title: "Zeta" }),
];

function ids(filters: Partial<NotesFilters>, notes: Note[] = NOTES, matches: string[] = []): string[] {
  const search = searchMatches(filters.q ?? "", { ids: matches });
  return applyNotesFilters(notes, { ...DEFAULT_FILTERS, ...filters }, searchIndex(notes), search).map((n) => n.id);
}

describe("notes filters", () => {
  it.each<[string, Partial<NotesFilters>, string[]]>([
    ["default: newest first, archived left out", {}, ["auto1", "man1", "inF", "gen"]],
    ["automatic tab", { tab: "auto" }, ["auto1", "gen"]],
    ["manual tab", { tab: "manual" }, ["man1", "inF"]],
    ["favorites", { view: "favorites" }, ["man1"]],
    ["archived", { view: "archived" }, ["arch"]],
    ["a folder overrides tab and view, archived included", { folderId: "f1", tab: "auto", view: "favorites" }, ["arch", "inF"]],
    ["tag trimmed and case-blind", { tag: " URGENT " }, ["auto1"]],
    ["tag matches a lower-case spelling after a comma and a space", { tag: "Work" }, ["auto1", "man1"]],
    ["status", { status: "error" }, ["inF"]],
    ["oldest first", { order: "asc" }, ["gen", "inF", "man1", "auto1"]],
    ["title descending", { sortBy: "title" }, ["gen", "man1", "inF", "auto1"]],
  ])("%s", (_name, filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it("modified sorts by updatedAt, falling back to createdAt when it is 0 or absent; ties keep the loaded order", () => {
    const notes = [
      note("a", { createdAt: 10, updatedAt: 0 }),
      note("b", { createdAt: 1, updatedAt: 20 }),
      note("c", { createdAt: 15 }),
      note("d", { createdAt: 15, updatedAt: null }),
    ];
    expect(ids({ sortBy: "modified" }, notes)).toEqual(["b", "c", "d", "a"]);
    expect(ids({ sortBy: "modified", order: "asc" }, notes)).toEqual(["a", "c", "d", "b"]);
  });

  it("a list already in the sort's order, as the store lists it, comes back as given; ties keep the loaded order either way", () => {
    const notes = [note("a", { createdAt: 5 }), note("b", { createdAt: 5 }), note("c", { createdAt: 3 }), note("d", { createdAt: 3 }), note("e", { createdAt: 1 })];
    expect(ids({}, notes)).toEqual(["a", "b", "c", "d", "e"]);
    expect(ids({ order: "asc" }, notes)).toEqual(["e", "c", "d", "a", "b"]);
    expect(ids({ order: "asc" }, [...notes].reverse())).toEqual(["e", "d", "c", "b", "a"]);
    expect(ids({}, [notes[0], notes[2], notes[1]])).toEqual(["a", "b", "c"]);
  });

  it("a search text keeps the store's matches, under the other filters and in the sort's order", () => {
    expect(ids({ q: "x" }, NOTES, ["gen", "arch", "auto1"])).toEqual(["auto1", "gen"]);
    expect(ids({ q: "x", tab: "manual" }, NOTES, ["man1", "auto1"])).toEqual(["man1"]);
    expect(ids({ q: "x", order: "asc" }, NOTES, ["man1", "auto1"])).toEqual(["man1", "auto1"]);
    // The matches mean nothing once the text is cleared.
    expect(ids({ q: "" }, NOTES, [])).toEqual(["auto1", "man1", "inF", "gen"]);
  });

  it("counts each active filter once", () => {
    expect(activeFilterCount(DEFAULT_FILTERS)).toBe(0);
    expect(activeFilterCount({ ...DEFAULT_FILTERS, q: "x", tag: "t", status: "ready", view: "archived" })).toBe(3);
  });

  it("sidebar sections set tab and view and leave the folder; the filters report their section back", () => {
    expect(filtersForSelection("auto")).toEqual({ tab: "auto", view: "all", folderId: null });
    expect(filtersForSelection("archived")).toEqual({ tab: "all", view: "archived", folderId: null });
    expect(filtersForSelection("all")).toEqual({ tab: "all", view: "all", folderId: null });
    expect(selectionOf({ ...DEFAULT_FILTERS, tab: "manual", view: "favorites" })).toBe("favorites");
    expect(selectionOf({ ...DEFAULT_FILTERS, tab: "manual" })).toBe("manual");
  });

  it("tile titles drop their parenthesised parts", () => {
    expect(tileTitle("Weekly sync (Zoom) notes (draft)")).toBe("Weekly sync notes");
  });
});

describe("a search keystroke narrowing the list kept without a search text", () => {
  // Ties in every sort key, so an order that differs only among equals shows.
  const WORDS = ["budget", "roadmap", "hiring", "Design", "review"];
  const library = Array.from({ length: 60 }, (_, i) =>
    note(`n${i}`, {
      title: `${WORDS[i % 5]} ${i % 4}`,
      content: `<p>${WORDS[(i * 3) % 5]}</p>`,
      transcript: i % 3 === 0 ? `USER: ${WORDS[(i + 1) % 5]}` : null,
      tags: i % 2 === 0 ? `${WORDS[(i + 2) % 5]},x` : null,
      noteType: i % 3 === 0 ? "automatic" : "manual",
      status: i % 7 === 0 ? "error" : "ready",
      createdAt: Math.floor(i / 3),
      updatedAt: i % 4 === 0 ? 0 : 100 - Math.floor(i / 5),
      favorite: i % 5 === 0,
      archived: i % 11 === 0,
      folderId: i % 13 === 0 ? "f1" : null,
    }),
  );
  // The store's answer, as a full scan of every searched text: the matches
  // named, or every other note.
  const scan = (query: string, except: boolean) => {
    const q = query.toLowerCase();
    const texts = (n: Note) => [n.title, n.content, n.transcript ?? "", n.tags ?? ""];
    const ids = library.filter((n) => texts(n).some((t) => t.toLowerCase().includes(q)) !== except).map((n) => n.id);
    return searchMatches(query, except ? { except: ids } : { ids });
  };
  const index = searchIndex(library);

  it.each<[string, Partial<NotesFilters>]>([
    ["newest first", {}],
    ["oldest first", { order: "asc" }],
    ["by title", { sortBy: "title" }],
    ["by modification, automatic only", { sortBy: "modified", tab: "auto" }],
    ["a tag and a status", { tag: "X", status: "ready" }],
    ["archived", { view: "archived" }],
    ["favorites", { view: "favorites", order: "asc" }],
    ["a folder", { folderId: "f1" }],
  ])("%s: the same notes in the same order as filtering the whole library", (_name, filters) => {
    const without = applyNotesFilters(library, { ...DEFAULT_FILTERS, ...filters, q: "" }, index);
    for (const query of ["r", "road", "DESIGN", "user: h", "<p>", "x", "nothing"]) {
      const whole = applyNotesFilters(library, { ...DEFAULT_FILTERS, ...filters, q: query }, index, scan(query, false));
      for (const except of [false, true]) {
        const matches = scan(query, except);
        expect(applyNotesFilters(library, { ...DEFAULT_FILTERS, ...filters, q: query }, index, matches), query).toEqual(whole);
        expect(narrowToMatches(without, matches).map((n) => n.id), query).toEqual(whole.map((n) => n.id));
      }
    }
  });

  it("a narrowing that changes nothing hands back the list already shown, so the grid draws nothing again", () => {
    const listed = library.slice(0, 6);
    expect(narrowToMatches(listed, searchMatches("q", { except: [] }))).toBe(listed);
    const shown = narrowToMatches(listed, searchMatches("q", { except: ["n0"] }));
    expect(shown.map((n) => n.id)).toEqual(["n1", "n2", "n3", "n4", "n5"]);
    expect(narrowToMatches(listed, searchMatches("qu", { ids: ["n1", "n2", "n3", "n4", "n5", "other"] }), shown)).toBe(shown);
    const fewer = narrowToMatches(listed, searchMatches("que", { except: ["n0", "n5"] }), shown);
    expect(fewer).not.toBe(shown);
    expect(fewer.map((n) => n.id)).toEqual(["n1", "n2", "n3", "n4"]);
  });
});

describe("two answers keeping the same notes", () => {
  it.each<[string, Parameters<typeof searchMatches>[1], Parameters<typeof searchMatches>[1], boolean]>([
    ["the same ids in another order", { ids: ["a", "b"] }, { ids: ["b", "a"] }, true],
    ["the same others", { except: ["a"] }, { except: ["a"] }, true],
    ["no others either time", { except: [] }, { except: [] }, true],
    ["the same ids, once kept and once the others", { ids: ["a"] }, { except: ["a"] }, false],
    ["one id more", { ids: ["a"] }, { ids: ["a", "b"] }, false],
    ["as many ids, not the same", { except: ["a", "b"] }, { except: ["a", "c"] }, false],
  ])("%s", (_name, a, b, same) => {
    expect(sameMatches(searchMatches("road", a), searchMatches("roadm", b))).toBe(same);
    expect(sameMatches(searchMatches("roadm", b), searchMatches("road", a))).toBe(same);
  });
});

describe("sidebar tag counts", () => {
  const stored: NoteTag = { id: "tag_1", name: "Work", color: "#000000", count: 0, createdAt: 1, lastUsed: 1 };

  it("counts a name once per note, under the store's spelling, and lists only used tags", () => {
    const notes = [note("a", { tags: "work,WORK, work " }), note("b", { tags: "work" }), note("c", { tags: "x" })];
    const unused: NoteTag = { ...stored, id: "tag_2", name: "Unused" };
    expect(sidebarTags(notes, [stored, unused])).toEqual([
      { id: "tag_1", name: "Work", color: "#000000", count: 2 },
      { id: "orphan:x", name: "x", color: generateTagColor("x"), count: 1 },
    ]);
  });

  it("an orphan takes the first spelling met", () => {
    expect(sidebarTags([note("a", { tags: "Idea" }), note("b", { tags: "idea" })], [])).toEqual([
      { id: "orphan:idea", name: "Idea", color: generateTagColor("Idea"), count: 2 },
    ]);
  });
});

describe("generateTagColor", () => {
  it.each([
    ["", "#ef4444"], // h = 0
    ["a", "#ec4899"], // 97 → 7
    ["work", "#f97316"], // 3655441 → 1
    ["Meeting", "#78716c"], // −1688280549 → 9
    ["réunion", "#ef4444"], // 583262840 → 0
    ["xfjfxtf", "#64748b"], // −2^31: |h| is 2147483648 → 8
  ])("%j", (name, color) => {
    expect(generateTagColor(name)).toBe(color);
  });
});

describe("tagsStore", () => {
  beforeEach(() => window.localStorage.clear());
  afterEach(() => window.localStorage.clear());

  it("creates once per name in any case, trimmed, coloured by name", () => {
    const first = tagsStore.createTag("  Work ");
    expect(first).toMatchObject({ name: "Work", color: generateTagColor("Work"), count: 0 });
    expect(first.id).toMatch(/^tag_\d+_[0-9a-z]{9}$/);
    expect(tagsStore.createTag("WORK")).toEqual(first);
    expect(tagsStore.getAllTags()).toHaveLength(1);
  });

  it("deleting an unknown id fails with its text", () => {
    expect(() => tagsStore.deleteTag("tag_x")).toThrow("Tag with id tag_x not found");
  });

  it.each(["{\"a\":1}", "not json", "42"])("a stored %s counts as an empty store", (text) => {
    window.localStorage.setItem(TAGS_STORAGE_KEY, text);
    expect(tagsStore.getAllTags()).toEqual([]);
    tagsStore.createTag("fresh");
    expect(tagsStore.getAllTags().map((t) => t.name)).toEqual(["fresh"]);
  });

  it("lists newest use first; search puts names starting with the text first, then the most used", () => {
    const tags: NoteTag[] = [
      { id: "1", name: "project", color: "#fff", count: 1, createdAt: 1, lastUsed: 1 },
      { id: "2", name: "subproject", color: "#fff", count: 9, createdAt: 1, lastUsed: 3 },
      { id: "3", name: "Pro", color: "#fff", count: 5, createdAt: 1, lastUsed: 2 },
      { id: "4", name: "other", color: "#fff", count: 50, createdAt: 1, lastUsed: 4 },
    ];
    window.localStorage.setItem(TAGS_STORAGE_KEY, JSON.stringify(tags));
    expect(tagsStore.getAllTags().map((t) => t.id)).toEqual(["4", "2", "3", "1"]);
    expect(tagsStore.searchTags("PRO").map((t) => t.id)).toEqual(["3", "1", "2"]);
  });
});
