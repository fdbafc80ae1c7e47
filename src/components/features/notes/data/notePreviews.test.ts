import { describe, expect, it, vi } from "vitest";
import type { NotePreview } from "../../../../lib/api/notesApi";
import { createPreviewStore, PREVIEWS_PER_REQUEST } from "./notePreviews";

const listed = (id: string, updatedAt = 1) => ({ id, updatedAt });
const previewOf = (id: string, updatedAt = 1): NotePreview => ({ id, updatedAt, preview: `<p>${id}</p>`, previewOf: "content" });

/** A store over a native side that holds the answers back until `release`. */
function heldStore(answer: (ids: readonly string[]) => NotePreview[] = (ids) => ids.map((id) => previewOf(id))) {
  const pending: Array<() => void> = [];
  const fetch = vi.fn(
    (ids: readonly string[]) =>
      new Promise<NotePreview[]>((resolve, reject) => {
        pending.push(() => {
          try {
            resolve(answer(ids));
          } catch (error) {
            reject(error as Error);
          }
        });
      }),
  );
  const release = async () => {
    for (const next of pending.splice(0)) next();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { store: createPreviewStore(fetch), fetch, release };
}

describe("the cards' previews", () => {
  it("asks for each version of a note once, however often the rows in view are drawn", async () => {
    const { store, fetch, release } = heldStore();
    const rows = ["a", "b", "c"].map((id) => listed(id));
    store.request(rows);
    store.request(rows); // drawn again before the answer: nothing asked twice
    store.request([...rows, listed("d")]); // scrolled one card further
    expect(fetch.mock.calls.map(([ids]) => ids)).toEqual([["a", "b", "c"], ["d"]]);
    expect(store.get(listed("a"))).toBeUndefined();

    await release();
    expect(store.get(listed("a"))).toEqual(previewOf("a"));
    store.request(rows);
    expect(fetch).toHaveBeenCalledTimes(2);

    // A later version of a note is asked for; the others are held.
    store.request([listed("a", 2), listed("b")]);
    expect(fetch.mock.calls[2][0]).toEqual(["a"]);
  });

  it("takes a whole note's preview without asking, and notifies the list", () => {
    const { store, fetch } = heldStore();
    const heard = vi.fn();
    store.subscribe(heard);
    const before = store.version();
    store.put(previewOf("a", 5));
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.version()).not.toBe(before);
    store.request([listed("a", 5)]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("holds an unknown or deleted note as having no preview, and a failed request is asked again", async () => {
    let fail = true;
    const { store, fetch, release } = heldStore((ids) => {
      if (fail) throw new Error("database is locked");
      return ids.filter((id) => id !== "gone").map((id) => previewOf(id));
    });
    store.request([listed("a"), listed("gone")]);
    await release();
    expect(store.get(listed("a"))).toBeUndefined();

    fail = false;
    store.request([listed("a"), listed("gone")]);
    await release();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(store.get(listed("a"))).toEqual(previewOf("a"));
    expect(store.get(listed("gone"))).toBeNull();
  });

  it("keeps a newer answer for the version the list shows until the list catches up", async () => {
    const { store, release } = heldStore((ids) => ids.map((id) => previewOf(id, 9)));
    store.request([listed("a", 1)]);
    await release();
    expect(store.get(listed("a", 1))).toEqual(previewOf("a", 9));
    expect(store.get(listed("a", 9))).toEqual(previewOf("a", 9));
  });

  it("cuts a long run of cards into requests the native side accepts", () => {
    const { store, fetch } = heldStore();
    store.request(Array.from({ length: PREVIEWS_PER_REQUEST + 1 }, (_, i) => listed(`n${i}`)));
    expect(fetch.mock.calls.map(([ids]) => ids.length)).toEqual([PREVIEWS_PER_REQUEST, 1]);
  });
});
