import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { channelBus, installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { createSettingsStore, SETTINGS_STORAGE_KEY } from "../stores/settingsStore";
import { NOTES_CLEANUP_INTERVAL_MS, useAppInit } from "./useAppInit";

const HOUR = NOTES_CLEANUP_INTERVAL_MS;

function storedSettings(record: Record<string, unknown> | null) {
  if (record === null) localStorage.removeItem(SETTINGS_STORAGE_KEY);
  else localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(record));
  return createSettingsStore({ storage: () => localStorage, openChannel: channelBus().openChannel });
}

/** Lets the load and the first clean-up settle without moving the clock. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

let errorLog: { mock: { calls: unknown[][] } };

beforeEach(() => {
  vi.useFakeTimers();
  errorLog = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("useAppInit notes clean-up", () => {
  it.each([
    [{ autoDeleteDays: 0 }, 0],
    [{ autoDeleteDays: 7 }, 7],
    [{ appLanguage: "de" }, 30],
    [null, 30],
  ])("with %j stored sends %d at start, then hourly", async (record, days) => {
    const ipc = installFakeIpc(() => 3);
    renderHook(() => useAppInit(storedSettings(record)));
    await settle();
    expect(ipc.callsOf("cleanup_old_notes")).toEqual([{ autoDeleteDays: days }]);
    await act(async () => vi.advanceTimersByTime(2 * HOUR));
    expect(ipc.callsOf("cleanup_old_notes")).toEqual([
      { autoDeleteDays: days },
      { autoDeleteDays: days },
      { autoDeleteDays: days },
    ]);
  });

  it("starts the hourly timer only once the first clean-up has answered", async () => {
    let answer!: () => void;
    const ipc = installFakeIpc((cmd) =>
      cmd === "cleanup_old_notes" && ipc.callsOf(cmd).length === 1 ? new Promise<void>((r) => (answer = r)) : 0,
    );
    renderHook(() => useAppInit(storedSettings(null)));
    await settle();
    await act(async () => vi.advanceTimersByTime(3 * HOUR));
    expect(ipc.callsOf("cleanup_old_notes")).toHaveLength(1);
    answer();
    await settle();
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(ipc.callsOf("cleanup_old_notes")).toHaveLength(2);
  });

  it("reads the value current at each tick", async () => {
    const ipc = installFakeIpc(() => 0);
    const store = storedSettings({ autoDeleteDays: 30 });
    renderHook(() => useAppInit(store));
    await settle();
    act(() => {
      store.getState().saveSettings({ autoDeleteDays: 90 });
    });
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(ipc.callsOf("cleanup_old_notes").at(-1)).toEqual({ autoDeleteDays: 90 });
  });

  it("logs a failure at start only, and keeps trying every hour", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "cleanup_old_notes") throw "poisoned lock: another task failed inside";
      return null;
    });
    renderHook(() => useAppInit(storedSettings(null)));
    await settle();
    const logged = () => errorLog.mock.calls.filter(([m]) => m === "[useAppInit] Failed to cleanup old notes:");
    expect(logged()).toEqual([["[useAppInit] Failed to cleanup old notes:", "poisoned lock: another task failed inside"]]);
    await act(async () => vi.advanceTimersByTime(2 * HOUR));
    expect(ipc.callsOf("cleanup_old_notes")).toHaveLength(3);
    expect(logged()).toHaveLength(1);
  });

  it("stops when the page's application unmounts", async () => {
    const ipc = installFakeIpc(() => 0);
    const { unmount } = renderHook(() => useAppInit(storedSettings(null)));
    await settle();
    unmount();
    await act(async () => vi.advanceTimersByTime(5 * HOUR));
    expect(ipc.callsOf("cleanup_old_notes")).toHaveLength(1);
  });
});
