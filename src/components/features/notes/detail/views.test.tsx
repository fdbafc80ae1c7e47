import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../../i18n/testing";
import type { Note } from "../../../../lib/api/notesApi";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { DetachedNoteWindow } from "../../../layout/modals/DetachedNoteWindow";
import { combinedSaveState, minutesToSeconds, NoteDetailView } from "../NoteDetailView";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

function note(fields: Partial<Note> = {}): Note {
  return { id: "n1", title: "First", content: "<p>Body</p>", noteType: "manual", status: "ready", createdAt: 1_000, tags: "a", ...fields };
}

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("detail view helpers", () => {
  it.each([
    ["0.01", 1],
    ["1.5", 90],
    ["10", 600],
    ["abc", 0],
    ["", 0],
    ["-3", 0],
  ])("%j minutes are %i whole seconds", (text, seconds) => {
    expect(minutesToSeconds(text)).toBe(seconds);
  });

  it("shows saving while either save runs, else an error of either", () => {
    expect(combinedSaveState("saved", "saving")).toBe("saving");
    expect(combinedSaveState("error", "saved")).toBe("error");
    expect(combinedSaveState("saved", "saved")).toBe("saved");
  });
});

describe("NoteDetailView", () => {
  function mount(initial: Note) {
    const updateManualNote = vi.fn(async (id: string, title: string, content: string) => ({ ...initial, id, title, content }));
    const props = { onBack: () => {}, onDelete: () => {}, onDetach: () => {}, updateManualNote, updateNote: vi.fn(async () => initial), refetch: async () => {} };
    installFakeIpc(() => null);
    const view = render(
      <ToastProvider>
        <NoteDetailView note={initial} {...props} />
      </ToastProvider>,
    );
    const rerender = (next: Note) =>
      view.rerender(
        <ToastProvider>
          <NoteDetailView note={next} {...props} />
        </ToastProvider>,
      );
    return { rerender, updateManualNote, title: () => screen.getByTestId("detail-title") as HTMLInputElement };
  }

  it("takes in a stored change without saving it back, unless an edit of its own waits", async () => {
    vi.useFakeTimers();
    const { rerender, updateManualNote, title } = mount(note());
    rerender(note({ title: "Changed elsewhere" }));
    expect(title().value).toBe("Changed elsewhere");
    await tick(1500);
    expect(updateManualNote).not.toHaveBeenCalled();

    fireEvent.change(title(), { target: { value: "Mine" } });
    rerender(note({ title: "Older copy" }));
    expect(title().value).toBe("Mine");
    await tick(1000);
    expect(updateManualNote).toHaveBeenCalledTimes(1);
    expect(updateManualNote.mock.calls[0].slice(0, 2)).toEqual(["n1", "Mine"]);
  });

  it("opens on the static body, builds the editor only to edit, and writes nothing until the user changes the note", async () => {
    vi.useFakeTimers();
    const { updateManualNote, title } = mount(note({ content: "<ul><li>Last item</li></ul><script>alert(1)</script>" }));
    const body = screen.getByTestId("note-body");
    expect(body.innerHTML).toContain("<li>Last item</li>");
    expect(body.innerHTML).not.toContain("script");
    expect(document.querySelector(".ProseMirror")).toBeNull();
    await tick(3000);
    expect(screen.getByTestId("save-state").dataset.state).toBe("saved");

    fireEvent.mouseDown(body, { button: 0, clientX: 1, clientY: 1 });
    expect(document.querySelector("[data-testid=note-detail-view] .ProseMirror")).not.toBeNull();
    await tick(3000);
    // An edit undone writes nothing either.
    fireEvent.change(title(), { target: { value: "Firstx" } });
    fireEvent.change(title(), { target: { value: "First" } });
    await tick(3000);
    expect(updateManualNote).not.toHaveBeenCalled();
  });

  it("shows the note's tags, and a transcript line by line with its speakers and the numbers citations jump to", async () => {
    mount(note({ noteType: "automatic", tags: "budget, Q3,,", transcript: "USER: we agreed\r\nREMOTE: on the budget\n" }));
    expect([...screen.getByTestId("detail-tags").querySelectorAll("li")].map((li) => li.textContent)).toEqual(["#budget", "#Q3"]);
    fireEvent.click(screen.getByTestId("tab-transcript"));
    const lines = [...document.querySelectorAll<HTMLElement>("[data-transcript-line]")];
    expect(lines.map((line) => [line.dataset.transcriptLine, line.textContent])).toEqual([
      ["0", "0Youwe agreed"],
      ["1", "1Other sideon the budget"],
    ]);
  });

  it("sends the duration as whole seconds", async () => {
    vi.useFakeTimers();
    const initial = note({ duration: 0 });
    const updateNote = vi.fn(async () => initial);
    installFakeIpc(() => null);
    render(
      <ToastProvider>
        <NoteDetailView note={initial} onBack={() => {}} onDelete={() => {}} onDetach={() => {}} updateManualNote={vi.fn()} updateNote={updateNote} refetch={async () => {}} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByTestId("time-pill"));
    fireEvent.change(screen.getByTestId("duration-input"), { target: { value: "0.01" } });
    await tick(1000);
    expect(updateNote).toHaveBeenCalledWith("n1", { duration: 1 });
  });
});

describe("DetachedNoteWindow", () => {
  it("keeps a generating note read-only and unsaved until its finished version arrives", async () => {
    vi.useFakeTimers();
    const generating = note({ noteType: "automatic", status: "generating", title: "Listen", content: "" });
    const ipc = installFakeIpc((cmd) => (cmd === "get_note" ? generating : cmd === "list_folders" ? [] : null));
    render(
      <ToastProvider>
        <DetachedNoteWindow noteId="n1" onClose={() => {}} />
      </ToastProvider>,
    );
    await tick(0);
    const title = screen.getByTestId("detached-title") as HTMLInputElement;
    expect(title.disabled).toBe(true);
    await tick(1500);
    expect(ipc.callsOf("update_note")).toEqual([]);

    await act(async () => void (await ipc.emit("notes:updated", { ...generating, status: "ready", title: "Weekly sync", content: "<p>Done</p>" })));
    expect(title.value).toBe("Weekly sync");
    expect(title.disabled).toBe(false);
    await tick(1500);
    expect(ipc.callsOf("update_note")).toEqual([]);
  });

  it("writes nothing when opened; an edit saves the latest stored values with it", async () => {
    vi.useFakeTimers();
    const ipc = installFakeIpc((cmd, args) => (cmd === "get_note" ? note() : cmd === "update_note" ? { ...note(), ...args } : cmd === "list_folders" ? [] : null));
    render(
      <ToastProvider>
        <DetachedNoteWindow noteId="n1" onClose={() => {}} />
      </ToastProvider>,
    );
    await tick(0);
    await act(async () => void (await ipc.emit("notes:updated", note({ title: "Newer" }))));
    await tick(3000);
    expect(ipc.callsOf("update_note")).toEqual([]);
    expect(ipc.callsOf("get_notes")).toEqual([]);

    fireEvent.change(screen.getByTestId("detached-title"), { target: { value: "Mine" } });
    await tick(1000);
    expect(ipc.callsOf("update_note")).toEqual([{ id: "n1", title: "Mine", content: "<p>Body</p>", tags: "a" }]);
  });
});
