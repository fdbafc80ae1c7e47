import { bench, describe } from "vitest";
import type { Note } from "../../../../lib/api/notesApi";
import { historyList, toUiConversation } from "../../../../lib/api/conversationService";
import { applyNotesFilters, DEFAULT_FILTERS, narrowToMatches, searchIndex, searchMatches, sidebarTags } from "./notesFilters";

// The notes window's work over a large library, and the history's filtering:
// figures to watch (a keystroke should stay well under a frame), never a
// pass or fail.

const WORDS = "budget roadmap hiring design review launch customer revenue sprint retro planning demo".split(" ");
const word = (i: number) => WORDS[i % WORDS.length];

function makeNotes(count: number): Note[] {
  const transcript = Array.from({ length: 80 }, (_, i) => `USER: we talked about ${word(i)} and ${word(i + 3)} today`).join("\n");
  return Array.from({ length: count }, (_, i) => ({
    id: `n${i}`,
    title: `${word(i)} ${word(i * 7)} meeting ${i}`,
    content: `<p>${Array.from({ length: 40 }, (_, j) => word(i + j)).join(" ")}</p>`,
    tags: `${word(i)},${word(i + 1)}`,
    noteType: i % 3 === 0 ? "automatic" : "manual",
    status: "ready",
    transcript: i % 3 === 0 ? transcript : null,
    createdAt: 1_700_000_000_000 + i * 60_000,
    updatedAt: 0,
    favorite: i % 11 === 0,
    archived: i % 17 === 0,
  }));
}

const notes = makeNotes(10_000);
const index = searchIndex(notes);
// The store's answer for a search: every tenth note.
const matches = searchMatches("roadmap meeting 9", { ids: notes.filter((_, i) => i % 10 === 0).map((n) => n.id) });
// A text nearly every note holds: the store names the hundredth that lack it.
const most = searchMatches("roadmap", { except: notes.filter((_, i) => i % 100 === 0).map((n) => n.id) });

describe("notes window, 10,000 notes (a third with 4 KB transcripts)", () => {
  bench("search index, once per load", () => {
    searchIndex(notes);
  });
  bench("a search keystroke: the store's matches filtered and sorted", () => {
    applyNotesFilters(notes, { ...DEFAULT_FILTERS, q: "roadmap meeting 9" }, index, matches);
  });
  bench("a search keystroke most notes match: the list narrowed by the few others", () => {
    narrowToMatches(notes, most);
  });
  bench("sort by title", () => {
    applyNotesFilters(notes, { ...DEFAULT_FILTERS, sortBy: "title" }, index);
  });
  bench("sidebar tag counts", () => {
    sidebarTags(notes, []);
  });
});

const conversations = Array.from({ length: 100 }, (_, c) =>
  toUiConversation({
    id: `c${c}`,
    title: `${word(c)} chat ${c}`,
    type: c % 2 === 0 ? "ask" : "listen",
    createdAt: c,
    updatedAt: c,
    totalTokens: 0,
    noteIds: null,
    tags: null,
    pinned: c % 10 === 0,
    messages: Array.from({ length: 20 }, (_, m) => ({
      id: `m${c}-${m}`,
      conversationId: `c${c}`,
      role: m % 2 === 0 ? "user" : "assistant",
      content: `${word(m)} ${word(c + m)} `.repeat(20),
      type: "text",
      timestamp: m,
      tokensUsed: null,
      audioUrl: null,
      imageUrl: null,
      model: null,
    })),
  }),
);

describe("history, 100 conversations × 20 messages", () => {
  bench("a search keystroke", () => {
    historyList(conversations, "ask", "zzz not there");
  });
});
