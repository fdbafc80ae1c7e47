import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { NoteSummary } from "../../../../lib/api/notesApi";
import { ToastProvider } from "../../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { useSettingsStore } from "../../../../stores/settingsStore";
import { NoteCard, NoteTile, type NoteItemActions } from "./NoteCard";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const note: NoteSummary = {
  id: "n1",
  title: "Weekly sync",
  tags: null,
  noteType: "manual",
  status: "ready",
  createdAt: Date.UTC(2026, 11, 17),
};

function actions(): NoteItemActions {
  return { onOpen: vi.fn(), onToggleFavorite: vi.fn(), onToggleArchive: vi.fn(), onDelete: vi.fn(), onDetach: vi.fn() };
}

describe.each([
  ["card", (props: { note: NoteSummary; actions: NoteItemActions }) => <NoteCard {...props} preview={null} />],
  ["tile", NoteTile],
])("a note %s and its menu", (_name, Item) => {
  it("Enter on the item opens the note; Enter on its menu button or items does not", () => {
    const given = actions();
    render(<Item note={note} actions={given} />);
    const more = screen.getByRole("button", { name: "More actions" });
    fireEvent.keyDown(more, { key: "Enter" });
    fireEvent.click(more);
    const favorite = screen.getByRole("menuitem", { name: "Add to favorites" });
    fireEvent.keyDown(favorite, { key: "Enter" });
    expect(given.onOpen).not.toHaveBeenCalled();

    fireEvent.click(favorite);
    expect(given.onToggleFavorite).toHaveBeenCalledWith(note);
    expect(given.onOpen).not.toHaveBeenCalled();

    fireEvent.keyDown(more.closest("[data-note-id]")!, { key: "Enter" });
    expect(given.onOpen).toHaveBeenCalledTimes(1);
  });
});

describe("a card's body", () => {
  const mount = (preview: string, given: NoteItemActions) =>
    render(
      <ToastProvider>
        <NoteCard note={note} preview={{ id: note.id, preview, previewOf: "content" }} actions={given} />
      </ToastProvider>,
    );

  it("shows a citation as its button, which does nothing; a click beside it opens the note", async () => {
    installFakeIpc();
    const given = actions();
    mount('<p>Budget agreed.<kiru-ref seg="2"></kiru-ref></p>', given);
    fireEvent.click(await screen.findByRole("button", { name: "View passage" }));
    expect(given.onOpen).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("Budget agreed."));
    expect(given.onOpen).toHaveBeenCalledTimes(1);
  });

  it("opens a link through the system opener, not the note; Enter on it neither", async () => {
    const ipc = installFakeIpc();
    const given = actions();
    mount('<p>See <a href="https://example.com/plan">the plan</a></p>', given);
    const link = await screen.findByRole("link", { name: "the plan" });
    fireEvent.keyDown(link, { key: "Enter" });
    fireEvent.click(link);
    await waitFor(() => expect(ipc.callsOf("open_external")).toEqual([{ url: "https://example.com/plan" }]));
    expect(given.onOpen).not.toHaveBeenCalled();
  });
});

describe("a note's date in the interface language", () => {
  const noon = { ...note, createdAt: new Date(2026, 11, 17, 12).getTime() };
  afterEach(() => useSettingsStore.getState().applyRemoteChange({ appLanguage: "en" }));

  it.each([
    ["en", "Dec 17", "THU, DEC 17, 26"],
    ["fr", "17 déc.", "JEU. 17 DÉC. 26"],
  ] as const)("in %s a tile shows %s and a card %s", (language, tileDate, cardDate) => {
    useSettingsStore.getState().applyRemoteChange({ appLanguage: language });
    const { unmount } = render(<NoteTile note={noon} actions={actions()} />);
    expect(screen.getByText(tileDate)).toBeTruthy();
    unmount();
    render(<NoteCard note={noon} preview={null} actions={actions()} />);
    expect(screen.getByText(cardDate)).toBeTruthy();
  });
});
