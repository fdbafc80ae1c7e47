import { useEffect, useRef } from "react";
import { listenEvent, type UnlistenFn } from "../lib/ipc";
import { logger } from "../lib/logger";
import {
  adjustedOpacity,
  THEME_SYNC_EVENT,
  toggledOpacity,
  useThemeStore,
  type ThemeStore,
  type ThemeSyncPayload,
} from "../stores/themeStore";

// The theme hooks every window mounts once, in this order: useThemeInit,
// useSystemTheme, useThemeSync, useOpacityShortcuts.

/**
 * Listens to a shell event while mounted, calling the latest `handler`; a
 * listener that cannot be set up is logged.
 */
function useShellEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let gone = false;
    Promise.resolve()
      .then(() => listenEvent<T>(event, (e) => latest.current(e.payload)))
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((error: unknown) => {
        logger.error(`Failed to listen to ${event}`, { error: String(error) }, error);
      });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event]);
}

/** Applies the stored theme once the record has loaded, which also announces it to the other windows. */
export function useThemeInit(store: ThemeStore = useThemeStore): void {
  const hasHydrated = store((state) => state.hasHydrated);
  useEffect(() => {
    if (!hasHydrated) return;
    const state = store.getState();
    if (state.currentMode === "system") state.applySystemTheme();
    else state.applyThemeToDOM();
    document.documentElement.setAttribute("data-background-opacity", String(state.backgroundOpacity));
  }, [hasHydrated, store]);
}

/** Follows the system colour scheme while the mode is "system". */
export function useSystemTheme(store: ThemeStore = useThemeStore): void {
  const mode = store((state) => state.currentMode);
  const hasHydrated = store((state) => state.hasHydrated);
  useEffect(() => {
    if (mode !== "system" || !hasHydrated || !window.matchMedia) return;
    const query = window.matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => store.getState().applySystemTheme();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [mode, hasHydrated, store]);
}

/** Takes the other windows' theme changes. */
export function useThemeSync(store: ThemeStore = useThemeStore): void {
  useShellEvent<ThemeSyncPayload>(THEME_SYNC_EVENT, (payload) => store.getState().receiveThemeSync(payload));
}

/** The opacity shortcuts, emitted by the shell's global shortcuts. */
export function useOpacityShortcuts(store: ThemeStore = useThemeStore): void {
  useShellEvent<unknown>(
    "toggle-background-opacity",
    () => {
      const state = store.getState();
      state.setBackgroundOpacity(toggledOpacity(state.backgroundOpacity));
    },
  );
  useShellEvent<unknown>(
    "adjust-background-opacity",
    (direction) => {
      const state = store.getState();
      const next = adjustedOpacity(state.backgroundOpacity, direction);
      if (next !== undefined) state.setBackgroundOpacity(next);
    },
  );
}
