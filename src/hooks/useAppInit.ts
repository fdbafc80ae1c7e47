import { useEffect } from "react";
import { notesService } from "../lib/api/notesService";
import { useSettingsStore, type SettingsStore } from "../stores/settingsStore";
import { useSettingsSync } from "./useSettingsSync";
import { useOpacityShortcuts, useSystemTheme, useThemeInit, useThemeSync } from "./useTheme";

// The work every window does once when its page starts. Each window runs its
// own copy, so every open page sends its own clean-up at start and then hourly;
// the native side serialises them on the notes database.

export const NOTES_CLEANUP_INTERVAL_MS = 3_600_000;
export const DEFAULT_AUTO_DELETE_DAYS = 30;

/** The stored retention in days; 0 means "never" and is sent as it is. */
function autoDeleteDays(store: SettingsStore): number {
  const days: unknown = store.getState().settings.autoDeleteDays;
  return typeof days === "number" ? days : DEFAULT_AUTO_DELETE_DAYS;
}

async function cleanupOldNotes(store: SettingsStore): Promise<unknown> {
  return await notesService.cleanupOldNotes(autoDeleteDays(store));
}

/** Loads the settings, cleans up old notes once, then every hour until unmounted. */
export function startNotesCleanup(store: SettingsStore): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setInterval> | undefined;

  void (async () => {
    try {
      await store.getState().loadSettings();
    } catch {
      // The store logs its own failures and keeps its defaults.
    }
    if (stopped) return;
    try {
      await cleanupOldNotes(store);
    } catch (error) {
      console.error("[useAppInit] Failed to cleanup old notes:", error);
    }
    if (stopped) return;
    timer = setInterval(() => {
      // A failed tick is retried by the next one.
      cleanupOldNotes(store).catch(() => {});
    }, NOTES_CLEANUP_INTERVAL_MS);
  })();

  return () => {
    stopped = true;
    if (timer !== undefined) clearInterval(timer);
  };
}

export function useAppInit(store: SettingsStore = useSettingsStore): void {
  useThemeInit();
  useSystemTheme();
  useThemeSync();
  useOpacityShortcuts();
  useSettingsSync(store);
  useEffect(() => startNotesCleanup(store), [store]);
}
