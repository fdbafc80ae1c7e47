import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Note, NoteSearchAnswer } from "../../../../lib/api/notesApi";
import { summaryOf } from "../../../../lib/api/notesService";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { useNotesData } from "./useNotesData";
import { summaryRows } from "../../../../stores/testing/noteRows";

function note(id: string, fields: Partial<Note> = {}): Note {
  return { id, title: id, content: "", noteType: "manual", status: "ready", createdAt: 0, ...fields };
}

/** A native store of notes behind the fake bridge; `search` may hold back the search's answers. */
function nativeNotes(
  initial: Note[],
  { failDelete = false, search = async (answer: NoteSearchAnswer, _query: string) => answer } = {},
) {
  let notes = [...initial];
  return installFakeIpc((cmd, args) => {
    switch (cmd) {
      case "get_notes":
        return notes;
      case "get_note_summaries":
        return summaryRows(notes.map((n) => summaryOf(n)));
      case "search_note_ids": {
        // As the store answers: the matches, or the others when fewer.
        const q = String(args?.query).toLowerCase();
        const matches = (n: Note) => [n.title, n.content, n.transcript ?? "", n.tags ?? ""].some((t) => t.toLowerCase().includes(q));
        const ids = notes.filter(matches).map((n) => n.id);
        const others = notes.filter((n) => !matches(n)).map((n) => n.id);
        return search(others.length < ids.length ? { except: others } : { ids }, String(args?.query));
      }
      case "list_folders":
        return [];
      case "delete_note":
        if (failDelete) throw "database is locked";
        notes = notes.filter((n) => n.id !== args?.id);
        return null;
      case "update_note": {
        const { id, ...fields } = args as { id: string };
        notes = notes.map((n) => (n.id === id ? { ...n, ...fields } : n));
        return notes.find((n) => n.id === id);
      }
      default:
        return null;
    }
  });
}

afterEach(() => {
  removeFakeIpc();
  window.localStorage.clear();
});

describe("useNotesData", () => {
  it("lists summaries without the long texts, never every whole note", async () => {
    const long = `<p>${"w".repeat(5_000)}</p>`;
    const ipc = nativeNotes([note("a", { content: long, transcript: "t" }), note("b", { transcript: "spoken" }), note("c")]);
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(3));
    for (const key of ["content", "transcript", "qa"]) expect(result.current.notes[0]).not.toHaveProperty(key);
    expect(ipc.callsOf("get_notes")).toEqual([]);
  });

  it("a search keeps the ids the store answers; until the answer for the typed text is back the list stays as it was", async () => {
    const held: Array<() => void> = [];
    const ipc = nativeNotes(
      [note("a", { content: "<p>Budget roadmap</p>" }), note("b", { transcript: "ROADmap talk" }), note("c", { title: "road trip" })],
      { search: (answer) => new Promise((resolve) => held.push(() => resolve(answer))) },
    );
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(3));
    const shown = () => result.current.filteredNotes.map((n) => n.id);

    act(() => result.current.setFilters((f) => ({ ...f, q: "road" })));
    expect(shown()).toEqual(["a", "b", "c"]);
    act(() => result.current.setFilters((f) => ({ ...f, q: "roadm" })));
    // An answer for a text no longer typed changes nothing.
    await act(async () => held.shift()!());
    expect(shown()).toEqual(["a", "b", "c"]);
    expect(result.current.searchedQuery).toBe("");
    await act(async () => held.shift()!());
    expect(shown()).toEqual(["a", "b"]);
    expect(result.current.searchedQuery).toBe("roadm");
    expect(ipc.callsOf("search_note_ids")).toEqual([{ query: "road" }, { query: "roadm" }]);

    // Other filters apply to the matches at once; clearing the text needs no search.
    act(() => result.current.setFilters((f) => ({ ...f, q: "" })));
    expect(shown()).toEqual(["a", "b", "c"]);
  });

  it("an answer for an older text arriving after the newer one's changes nothing", async () => {
    const held = new Map<string, () => void>();
    nativeNotes([note("a", { content: "<p>Budget roadmap</p>" }), note("b", { transcript: "ROADmap talk" }), note("c", { title: "road trip" })], {
      search: (answer, query) => new Promise((resolve) => held.set(query, () => resolve(answer))),
    });
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(3));
    const shown = () => result.current.filteredNotes.map((n) => n.id);

    act(() => result.current.setFilters((f) => ({ ...f, q: "trip" })));
    act(() => result.current.setFilters((f) => ({ ...f, q: "road" })));
    await act(async () => held.get("road")!());
    expect(shown()).toEqual(["a", "b", "c"]);
    expect(result.current.searchedQuery).toBe("road");
    const settled = result.current.filteredNotes;
    await act(async () => held.get("trip")!());
    expect(result.current.filteredNotes).toBe(settled);
    expect(result.current.searchedQuery).toBe("road");
  });

  it("a search asked as the text changed is asked again when the list changes before it is taken", async () => {
    const ipc = nativeNotes([note("a"), note("b"), note("c", { title: "road trip" })]);
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(3));
    // The text and a note changed elsewhere reach the page in one render: the
    // answer asked with the text predates the change.
    await act(async () => {
      result.current.setFilters((f) => ({ ...f, q: "trip" }));
      void window.__KIRU_IPC__!.invoke("update_note", { id: "a", title: "trip a" });
      void ipc.emit("notes:updated", note("a", { title: "trip a" }));
    });
    await waitFor(() => expect(result.current.filteredNotes.map((n) => n.id)).toEqual(["a", "c"]));
    expect(ipc.callsOf("search_note_ids")).toEqual([{ query: "trip" }, { query: "trip" }]);
  });

  it("a failed search falls back to titles and tags", async () => {
    installFakeIpc((cmd) => {
      if (cmd === "get_note_summaries") return summaryRows([note("a", { title: "Plan" }), note("b", { tags: "planning" }), note("c")].map((n) => summaryOf(n)));
      if (cmd === "search_note_ids") throw "no such table: notes_search";
      return [];
    });
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(3));
    act(() => result.current.setFilters((f) => ({ ...f, q: "PLAN" })));
    await waitFor(() => expect(result.current.filteredNotes.map((n) => n.id)).toEqual(["a", "b"]));
  });

  it("a failed deletion removes the note at once, passes the failure on and lists it again", async () => {
    nativeNotes([note("a"), note("b")], { failDelete: true });
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(2));
    let failure: unknown;
    await act(async () => {
      await result.current.deleteNote("a").catch((error: unknown) => (failure = error));
    });
    expect(failure).toBe("database is locked");
    expect(result.current.notes.map((n) => n.id)).toEqual(["a", "b"]);
  });

  it("a pending deletion stays out of a live update and of a reload", async () => {
    const ipc = nativeNotes([note("a"), note("b")]);
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(2));
    await act(async () => {
      await result.current.deleteNote("a");
      await ipc.emit("notes:updated", note("b", { title: "B2" }));
      await ipc.emit("notes:created", note("c"));
    });
    expect(result.current.notes.map((n) => [n.id, n.title])).toEqual([
      ["c", "c"],
      ["b", "B2"],
    ]);
  });

  it("saving with no tags sends the empty text; a blank title becomes the default", async () => {
    const ipc = nativeNotes([note("a", { tags: "x" })]);
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(1));
    await act(async () => {
      await result.current.updateManualNote("a", "  ", "<p>c</p>", [], null, 7);
    });
    expect(ipc.callsOf("update_note")).toEqual([
      { id: "a", title: "Untitled note", content: "<p>c</p>", tags: "", typeLabel: "", createdAt: 7 },
    ]);
    expect(result.current.notes[0].tags).toBe("");
  });

  it("a loading failure keeps the last list and reports its text", async () => {
    let fail = false;
    installFakeIpc((cmd) => {
      if (cmd === "get_note_summaries") {
        if (fail) throw "disk I/O error";
        return summaryRows([summaryOf(note("a"))]);
      }
      return [];
    });
    const { result } = renderHook(() => useNotesData());
    await waitFor(() => expect(result.current.notes).toHaveLength(1));
    fail = true;
    await act(async () => {
      await result.current.refetch();
    });
    expect(result.current.loadError).toBe("disk I/O error");
    expect(result.current.notes).toHaveLength(1);
  });
});
