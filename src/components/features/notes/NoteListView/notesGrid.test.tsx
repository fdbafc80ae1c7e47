import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { NotePreview, NoteSummary } from "../../../../lib/api/notesApi";
import { ToastProvider } from "../../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../../i18n/testing";
import { createPreviewStore } from "../data/notePreviews";
import { NotesGrid } from "./NotesGrid";
import type { NoteItemActions } from "./NoteCard";

beforeAll(() => {
  // A window's worth of height for the scroller and each row it measures,
  // so the virtual grid draws a few rows of a long library.
  for (const key of ["offsetHeight", "clientHeight"]) Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => 600 });
  for (const key of ["offsetWidth", "clientWidth"]) Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => 900 });
  return loadEnglishTexts();
});
afterAll(() => {
  for (const key of ["offsetHeight", "clientHeight", "offsetWidth", "clientWidth"]) Reflect.deleteProperty(HTMLElement.prototype, key);
});
afterEach(cleanup);

const notes: NoteSummary[] = Array.from({ length: 300 }, (_, i) => ({
  id: `n${i}`,
  title: `Note ${i}`,
  noteType: "manual",
  status: "ready",
  createdAt: 1_000 - i,
  updatedAt: 1,
}));
const actions: NoteItemActions = { onOpen: vi.fn(), onToggleFavorite: vi.fn(), onToggleArchive: vi.fn(), onDelete: vi.fn(), onDetach: vi.fn() };

describe("the grid of cards and their previews", () => {
  it("asks once for the previews of the cards drawn, and shows them as they come", async () => {
    const fetch = vi.fn(async (ids: readonly string[]): Promise<NotePreview[]> =>
      ids.map((id) => ({ id, updatedAt: 1, preview: `<p>Body of ${id}</p>`, previewOf: "content" })),
    );
    const previews = createPreviewStore(fetch);
    const grid = (layout: "cards" | "tiles") => (
      <ToastProvider>
        <NotesGrid notes={notes} layout={layout} actions={actions} empty={null} previews={previews} />
      </ToastProvider>
    );
    const { rerender } = render(grid("cards"));
    await waitFor(() => expect(screen.getByText("Body of n0")).toBeTruthy());
    const drawn = screen.getAllByTestId("note-card").map((card) => card.getAttribute("data-note-id"));
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(notes.length);
    // The rows drawn, and the few beyond them the grid keeps ready, each asked once.
    const asked = fetch.mock.calls.flatMap(([ids]) => ids);
    expect(new Set(asked).size).toBe(asked.length);
    expect(asked).toEqual(expect.arrayContaining(drawn));
    expect(asked.length).toBeLessThan(notes.length);
    for (const id of drawn) expect(screen.getByText(`Body of ${id}`)).toBeTruthy();

    // Drawn again, and back from tiles: nothing is asked twice.
    rerender(grid("cards"));
    rerender(grid("tiles"));
    rerender(grid("cards"));
    await waitFor(() => expect(screen.getByText(`Body of ${drawn[drawn.length - 1]}`)).toBeTruthy());
    expect(fetch.mock.calls.flatMap(([ids]) => ids)).toEqual(asked);
  });

  it("asks nothing for tiles", async () => {
    const fetch = vi.fn(async (): Promise<NotePreview[]> => []);
    render(<NotesGrid notes={notes} layout="tiles" actions={actions} empty={null} previews={createPreviewStore(fetch)} />);
    expect((await screen.findAllByTestId("note-tile")).length).toBeGreaterThan(0);
    expect(fetch).not.toHaveBeenCalled();
  });
});
