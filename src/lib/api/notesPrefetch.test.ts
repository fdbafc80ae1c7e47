import { act, render, renderHook, waitFor } from "@testing-library/react";
import { createElement, Suspense } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { summaryRows } from "../../stores/testing/noteRows";

// The notes window's list asked as its page starts: taken once, never when a
// change to the notes was heard before its answer was used.

afterEach(removeFakeIpc);

/** A fresh page: the early list is per page. */
async function page() {
  vi.resetModules();
  return await import("./notesService");
}

const listed = [{ id: "a", title: "A", noteType: "manual", status: "ready", createdAt: 1 }];

/** A fresh page whose early list is back, and the window's hook that takes it. */
async function arrivedList() {
  const ipc = installFakeIpc((cmd) => (cmd === "get_note_summaries" ? summaryRows(listed) : cmd === "list_folders" ? [] : null));
  const service = await page();
  service.prefetchNoteSummaries();
  await vi.waitFor(() => expect(ipc.callsOf("get_note_summaries")).toHaveLength(1));
  await Promise.resolve();
  const { useNotesData } = await import("../../components/features/notes/data/useNotesData");
  return { ipc, service, useNotesData };
}

describe("the notes window's early list", () => {
  it("is asked once, answers the first taker only, and is nothing without a prefetch", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_note_summaries" ? summaryRows(listed) : null));
    const service = await page();
    expect(service.takePrefetchedSummaries()).toBeNull();

    const again = await page();
    again.prefetchNoteSummaries();
    again.prefetchNoteSummaries();
    await expect(again.takePrefetchedSummaries()).resolves.toEqual(listed);
    expect(again.takePrefetchedSummaries()).toBeNull();
    expect(ipc.callsOf("get_note_summaries")).toHaveLength(1);
  });

  it.each<[string, string, unknown]>([
    ["a note created", "notes:created", { id: "b" }],
    ["a note updated", "notes:updated", { id: "a" }],
    ["a note deleted", "notes:deleted", { id: "a" }],
    ["every note cleared", "notes:cleared", {}],
    ["old notes cleaned up", "notes:cleanup", { count: 2 }],
  ])("is dropped when %s before it is taken, and asked again when on its way", async (_name, event, payload) => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_note_summaries" ? summaryRows(listed) : null));
    const before = await page();
    before.prefetchNoteSummaries();
    await vi.waitFor(() => expect(ipc.listenerCount(event)).toBe(1));
    await ipc.emit(event, payload);
    expect(before.takePrefetchedSummaries()).toBeNull();
    await vi.waitFor(() => expect(ipc.listenerCount(event)).toBe(0));

    let release = () => {};
    const held = installFakeIpc((cmd) =>
      cmd === "get_note_summaries" ? new Promise((resolve) => (release = () => resolve(summaryRows(listed)))) : null,
    );
    const during = await page();
    during.prefetchNoteSummaries();
    await vi.waitFor(() => expect(held.listenerCount(event)).toBe(1));
    const taken = during.takePrefetchedSummaries();
    expect(taken).not.toBeNull();
    await held.emit(event, payload);
    release();
    release = () => {};
    await vi.waitFor(() => expect(held.callsOf("get_note_summaries")).toHaveLength(2));
    release();
    await expect(taken).resolves.toEqual(listed);
  });

  it("is kept when a cleanup deleted nothing", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_note_summaries" ? summaryRows(listed) : null));
    const service = await page();
    service.prefetchNoteSummaries();
    await vi.waitFor(() => expect(ipc.listenerCount("notes:cleanup")).toBe(1));
    await ipc.emit("notes:cleanup", { count: 0 });
    await expect(service.takePrefetchedSummaries()).resolves.toEqual(listed);
    expect(ipc.callsOf("get_note_summaries")).toHaveLength(1);
  });

  it("once back, is the window's first frame: the list is shown without asking again", async () => {
    const { ipc, service, useNotesData } = await arrivedList();
    const { result } = renderHook(() => useNotesData());
    expect(result.current.isLoading).toBe(false);
    expect(result.current.notes.map((n) => n.id)).toEqual(["a"]);
    await waitFor(() => expect(ipc.callsOf("list_folders")).toHaveLength(1));
    expect(ipc.callsOf("get_note_summaries")).toHaveLength(1);
    expect(service.arrivedSummaries()).toBeNull();
    expect(service.takePrefetchedSummaries()).toBeNull();
  });

  it("once back, is still the first frame when a render before it was thrown away", async () => {
    const { ipc, useNotesData } = await arrivedList();
    // A sibling still loading: the first render of the window is not shown.
    let ready = false;
    let load = () => {};
    const loading = new Promise<void>((resolve) => (load = resolve));
    const shown: string[][] = [];
    const Window = () => {
      shown.push(useNotesData().notes.map((n) => n.id));
      return null;
    };
    const Sibling = () => {
      if (!ready) throw loading;
      return null;
    };
    render(createElement(Suspense, { fallback: null }, createElement(Window), createElement(Sibling)));
    await act(async () => {
      ready = true;
      load();
      await loading;
    });
    await waitFor(() => expect(ipc.callsOf("list_folders")).toHaveLength(1));
    expect(shown.length).toBeGreaterThan(1);
    expect(shown.at(-1)).toEqual(["a"]);
    expect(ipc.callsOf("get_note_summaries")).toHaveLength(1);
  });

  it("still on its way at the first frame, is shown once back without waiting for the folders", async () => {
    let answerList = () => {};
    let answerFolders = () => {};
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_note_summaries") return new Promise((resolve) => (answerList = () => resolve(summaryRows(listed))));
      if (cmd === "list_folders") return new Promise((resolve) => (answerFolders = () => resolve([{ id: "f", name: "F" }])));
      return null;
    });
    const service = await page();
    service.prefetchNoteSummaries();
    const { useNotesData } = await import("../../components/features/notes/data/useNotesData");
    const { result } = renderHook(() => useNotesData());
    expect(result.current.isLoading).toBe(true);
    await vi.waitFor(() => expect(ipc.callsOf("get_note_summaries")).toHaveLength(1));
    answerList();
    await waitFor(() => expect(result.current.notes.map((n) => n.id)).toEqual(["a"]));
    expect(result.current.isLoading).toBe(false);
    expect(result.current.folders).toEqual([]);
    await waitFor(() => expect(ipc.callsOf("list_folders")).toHaveLength(1));
    answerFolders();
    await waitFor(() => expect(result.current.folders.map((f) => f.id)).toEqual(["f"]));
    expect(ipc.callsOf("get_note_summaries")).toHaveLength(1);
  });

  it("once back but made stale, is not shown", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_note_summaries" ? summaryRows(listed) : null));
    const service = await page();
    service.prefetchNoteSummaries();
    await vi.waitFor(() => expect(ipc.listenerCount("notes:updated")).toBe(1));
    await vi.waitFor(() => expect(ipc.callsOf("get_note_summaries")).toHaveLength(1));
    await ipc.emit("notes:updated", { id: "a" });
    expect(service.arrivedSummaries()).toBeNull();
    expect(service.takePrefetchedSummaries()).toBeNull();
  });
});
