import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Note } from "../../../../lib/api/notesApi";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { useNotesData } from "./useNotesData";

function note(id: string, fields: Partial<Note> = {}): Note {
  return { id, title: id, content: "", noteType: "manual", status: "ready", createdAt: 0, ...fields };
}

/** A native store of notes behind the fake bridge. */
function nativeNotes(initial: Note[], { failDelete = false } = {}) {
  let notes = [...initial];
  return installFakeIpc((cmd, args) => {
    switch (cmd) {
      case "get_notes":
        return notes;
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
      if (cmd === "get_notes") {
        if (fail) throw "disk I/O error";
        return [note("a")];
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
