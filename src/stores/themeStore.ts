import { emitEvent } from "../lib/ipc";
import { logger } from "../lib/logger";
import { randomBase36 } from "../lib/random";
import { createStore, type UseStore } from "./createStore";
import { useSettingsStore } from "./settingsStore";
import "../styles/theme.css";

// The window's theme: which theme and background opacity it shows, written
// onto the root element as CSS variables, persisted for the next start and
// kept in step with the other windows through the shell's "theme-sync" event.

export const THEME_STORAGE_KEY = "kiru-theme-storage";
export const THEME_SYNC_EVENT = "theme-sync";

export type ThemeMode = "light" | "dark" | "system" | "custom";

export const THEME_COLOR_KEYS = [
  "primary", "secondary", "accent", "background", "backgroundSolid", "surface", "card",
  "text", "textSecondary", "textMuted", "success", "warning", "error", "info",
  "border", "divider", "overlay",
] as const;

export type ThemeColorKey = (typeof THEME_COLOR_KEYS)[number];

/** Colour texts (the empty string means not set) and the interface opacity. */
export type ThemeColors = Record<ThemeColorKey, string> & { interfaceOpacity: number };

export interface Theme {
  id: string;
  name: string;
  isDefault?: boolean;
  colors: ThemeColors;
}

export interface ThemeSnapshot {
  currentMode: ThemeMode;
  currentTheme: Theme;
  backgroundOpacity: number;
  backgroundBlurEnabled: boolean;
  customThemes: Theme[];
}

export interface ThemeSyncPayload extends ThemeSnapshot {
  sourceId: string;
  sequence: number;
}

export function emptyThemeColors(overrides: Partial<ThemeColors> = {}): ThemeColors {
  const colors = Object.fromEntries(THEME_COLOR_KEYS.map((key) => [key, ""])) as Record<ThemeColorKey, string>;
  return { ...colors, interfaceOpacity: 90, ...overrides };
}

// The built-ins' real colours come from the stylesheet; the record only
// carries what the card and border surfaces are made of.
export const DARK_THEME: Theme = Object.freeze({
  id: "dark",
  name: "Dark",
  isDefault: true,
  colors: Object.freeze(emptyThemeColors({ backgroundSolid: "#040404" })),
});

export const LIGHT_THEME: Theme = Object.freeze({
  id: "light",
  name: "Light",
  isDefault: true,
  colors: Object.freeze(emptyThemeColors({ backgroundSolid: "#F5F5F5" })),
});

export const BUILT_IN_THEMES: readonly Theme[] = [DARK_THEME, LIGHT_THEME];

function builtInTheme(id: string): Theme | undefined {
  return BUILT_IN_THEMES.find((theme) => theme.id === id);
}

export const DEFAULT_THEME_SNAPSHOT: Readonly<ThemeSnapshot> = Object.freeze({
  currentMode: "light",
  currentTheme: LIGHT_THEME,
  backgroundOpacity: 100,
  backgroundBlurEnabled: false,
  customThemes: [],
});

const SNAPSHOT_FIELDS = Object.keys(DEFAULT_THEME_SNAPSHOT) as (keyof ThemeSnapshot)[];

function snapshotOf(state: ThemeSnapshot): ThemeSnapshot {
  return {
    currentMode: state.currentMode,
    currentTheme: state.currentTheme,
    backgroundOpacity: state.backgroundOpacity,
    backgroundBlurEnabled: state.backgroundBlurEnabled,
    customThemes: state.customThemes,
  };
}

// ---------------------------------------------------------------------------
// Colour maths

/** `--theme-` and the key with each capital turned into a hyphen and its lower case. */
export function themeVariable(key: string): string {
  return `--theme-${key.replace(/[A-Z]/g, (capital) => `-${capital.toLowerCase()}`)}`;
}

function roundAlpha(alpha: number): number {
  return Math.round(alpha * 10000) / 10000;
}

/** Alphas of the translucent surfaces for an opacity of 0..100. */
export function surfaceAlphas(opacity: number, blurEnabled: boolean): { border: number; card: number } {
  const border = blurEnabled ? 0.55 : 0.1 + (opacity / 100) * 0.85;
  return { border: roundAlpha(border), card: roundAlpha(Math.min(border + 0.05, 1)) };
}

/** "#abc", "#aabbcc" or "#aabbccdd" (alpha ignored) as rgba text; undefined when unreadable. */
export function hexToRgba(hex: string, alpha: number): string | undefined {
  const digits = hex.trim().replace(/^#/, "");
  const six = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits.slice(0, 6);
  if (!/^[0-9a-fA-F]{6}$/.test(six)) return undefined;
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(six.slice(at, at + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/**
 * A colour with its alpha replaced: rgb()/rgba() keep their first three
 * components, "#" colours are converted, anything else stays as it is.
 */
export function withAlpha(color: string, alpha: number): string {
  const value = color.trim();
  const functional = /^rgba?\(([^)]*)\)$/i.exec(value);
  if (functional) {
    const [r, g, b] = functional[1].split(/[\s,/]+/).filter(Boolean);
    return `rgba(${r}, ${g}, ${b}, ${alpha})`;
  }
  if (value.startsWith("#")) return hexToRgba(value, alpha) ?? color;
  return color;
}

/**
 * Every variable a theme's colours map to, the interface opacity included:
 * what a user theme (or the editor's live view) may have written inline.
 */
const THEME_VARIABLES: readonly string[] = [...THEME_COLOR_KEYS, "interfaceOpacity"].map(themeVariable);

function removeThemeVariables(style: CSSStyleDeclaration): void {
  for (const variable of THEME_VARIABLES) style.removeProperty(variable);
}

/** Colours that follow the surface opacity, and which alpha each takes. */
const TRANSLUCENT_COLORS: Partial<Record<ThemeColorKey, "card" | "border">> = {
  primary: "border",
  surface: "border",
  card: "card",
  border: "border",
};

function removeThemeClasses(root: HTMLElement): void {
  for (const name of [...root.classList]) {
    if (name === "theme-light" || name === "theme-dark" || name.startsWith("theme-custom-")) {
      root.classList.remove(name);
    }
  }
}

export interface SurfaceSettings {
  /** 0..100; 20 when unset. */
  backgroundOpacity?: number;
  backgroundBlurEnabled: boolean;
  /** The settings' fraction; 0.9 when unset or 0. */
  interfaceOpacity?: number;
}

/** Writes a theme's classes and variables onto `root`, right now. */
export function writeThemeToDocument(theme: Theme, surface: SurfaceSettings, root: HTMLElement = document.documentElement): void {
  const style = root.style;
  const opacity = surface.backgroundOpacity ?? 20;
  root.setAttribute("data-background-opacity", String(opacity));
  style.setProperty("--theme-backdrop-filter", surface.backgroundBlurEnabled ? "blur(24px)" : "none");
  const alphas = surfaceAlphas(opacity, surface.backgroundBlurEnabled);

  removeThemeClasses(root);
  if (theme.isDefault) {
    // A built-in theme takes its colours from the stylesheet, so nothing a
    // user theme set inline may stay; card and border get its own tints.
    removeThemeVariables(style);
    root.classList.add(`theme-${theme.id}`);
    const solid = theme.colors.backgroundSolid;
    style.setProperty("--theme-card", withAlpha(solid, alphas.card), "important");
    style.setProperty("--theme-border", withAlpha(solid, alphas.border), "important");
  } else {
    root.classList.add(`theme-${theme.id}`);
    for (const [key, value] of Object.entries(theme.colors) as [keyof ThemeColors, string | number][]) {
      if (value === "" || value === undefined || value === null) continue;
      const translucent = TRANSLUCENT_COLORS[key as ThemeColorKey];
      if (translucent && typeof value === "string") {
        style.setProperty(themeVariable(key), withAlpha(value, alphas[translucent]), "important");
      } else {
        style.setProperty(themeVariable(key), String(value));
      }
    }
    if (!theme.colors.backgroundSolid) {
      style.setProperty("--theme-background-solid", theme.id.includes("light") ? "#f8f9fa" : "#000000");
    }
  }

  const interfaceOpacity = surface.interfaceOpacity || 0.9;
  style.setProperty("--interface-opacity", String(interfaceOpacity));
  style.setProperty("--interface-opacity-percent", String(Math.round(interfaceOpacity * 100)));

  const computed = getComputedStyle(root);
  logger.debug("Theme applied", {
    theme: theme.id,
    background: computed.getPropertyValue("--theme-background"),
    text: computed.getPropertyValue("--theme-text"),
    textSecondary: computed.getPropertyValue("--theme-text-secondary"),
    card: computed.getPropertyValue("--theme-card"),
  });
  void root.offsetHeight; // make the new values take effect before the next frame
}

/**
 * The stylesheet's value for every empty colour of a built-in theme: the
 * root briefly takes the theme's class and drops the current theme's inline
 * values (they would win over the stylesheet's), then both are put back.
 */
export function fillFromStylesheet(theme: Theme, root: HTMLElement = document.documentElement): ThemeColors {
  const colors = { ...theme.colors };
  const before = root.className;
  const inlineBefore = root.style.cssText;
  removeThemeVariables(root.style);
  root.classList.remove("theme-light", "theme-dark");
  root.classList.add(`theme-${theme.id}`);
  try {
    const computed = getComputedStyle(root);
    for (const key of THEME_COLOR_KEYS) {
      if (colors[key] !== "") continue;
      const value = computed.getPropertyValue(themeVariable(key)).trim();
      if (value !== "") colors[key] = value;
    }
  } finally {
    root.className = before;
    root.style.cssText = inlineBefore;
  }
  return colors;
}

// ---------------------------------------------------------------------------
// Background opacity steps

export function clampOpacity(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

/** The opacity shortcut's toggle: well visible becomes faint, faint becomes well visible. */
export function toggledOpacity(current: number): number {
  return current > 35 ? 20 : 90;
}

/** One step of 10 in the direction of the payload's sign; 0 or no number gives undefined. */
export function adjustedOpacity(current: number, direction: unknown): number | undefined {
  const sign = typeof direction === "number" ? Math.sign(direction) : 0;
  if (!sign) return undefined;
  return clampOpacity(current + sign * 10);
}

// ---------------------------------------------------------------------------
// The store

export interface ThemeState extends ThemeSnapshot {
  /** The persisted record was read (or nothing was stored); an unreadable one leaves this false. */
  hasHydrated: boolean;
  setMode: (mode: ThemeMode) => void;
  setTheme: (id: string) => void;
  setBackgroundOpacity: (value: number) => void;
  setBackgroundBlurEnabled: (enabled: boolean) => void;
  createCustomTheme: (name: string, colors: ThemeColors) => string;
  updateCustomTheme: (id: string, changes: Partial<Omit<Theme, "id">>) => void;
  deleteCustomTheme: (id: string) => void;
  duplicateTheme: (id: string, name: string) => string | undefined;
  getThemeById: (id: string) => Theme | undefined;
  getAllThemes: () => Theme[];
  applySystemTheme: () => void;
  applyThemeToDOM: (skipBroadcast?: boolean) => void;
  /**
   * Writes the stored theme onto the document at once, telling no other
   * window: a page's start does it before its first render, which the first
   * apply, 50 ms after the mount, would come after.
   */
  writeStoredTheme: () => void;
  broadcastThemeSync: () => void;
  /** A preview's colours shown in every window under the current theme's identity; a failed emit is ignored. */
  broadcastPreview: (colors: ThemeColors) => void;
  /** Another window's "theme-sync": newest per sender only, applied without being sent on. */
  receiveThemeSync: (payload: ThemeSyncPayload) => void;
}

export interface ThemeStoreEnv {
  storage: () => Storage;
  emit: (event: string, payload: unknown) => Promise<void>;
  prefersDark: () => boolean;
  interfaceOpacity: () => number | undefined;
  root: () => HTMLElement;
  sourceId: string;
}

const browserEnv: ThemeStoreEnv = {
  storage: () => window.localStorage,
  emit: (event, payload) => emitEvent(event, payload),
  prefersDark: () => window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false,
  interfaceOpacity: () => useSettingsStore.getState().settings.interfaceOpacity,
  root: () => document.documentElement,
  sourceId: randomBase36(9),
};

/** The persisted record laid over the defaults, built-ins taken from the program. */
export function readThemeRecord(text: string): ThemeSnapshot {
  const record: unknown = JSON.parse(text);
  const stored = (record as { state?: Partial<ThemeSnapshot> } | null)?.state ?? {};
  const snapshot = { ...DEFAULT_THEME_SNAPSHOT, ...stored };
  const builtIn = snapshot.currentTheme && builtInTheme(snapshot.currentTheme.id);
  if (builtIn) snapshot.currentTheme = builtIn;
  return snapshot;
}

export type ThemeStore = UseStore<ThemeState>;

export function createThemeStore(env: ThemeStoreEnv = browserEnv): ThemeStore {
  let sequence = 0;
  const lastSequenceBySource = new Map<string, number>();

  let initial: ThemeSnapshot = { ...DEFAULT_THEME_SNAPSHOT };
  let hasHydrated = true;
  try {
    const text = env.storage().getItem(THEME_STORAGE_KEY);
    if (text !== null) initial = readThemeRecord(text);
  } catch (error) {
    hasHydrated = false;
    logger.error("Failed to read the stored theme", { error: String(error) }, error);
  }

  const store: ThemeStore = createStore<ThemeState>((set, get) => {
    const emitSync = (theme: Theme) => {
      sequence += 1;
      const payload: ThemeSyncPayload = {
        ...snapshotOf(get()),
        currentTheme: theme,
        sourceId: env.sourceId,
        sequence,
      };
      return Promise.resolve().then(() => env.emit(THEME_SYNC_EVENT, payload));
    };

    const broadcastThemeSync = () => {
      emitSync(get().currentTheme).catch((error: unknown) => {
        logger.error("Failed to broadcast theme-sync", { error: String(error) }, error);
      });
    };

    const applyThemeToDOM = (skipBroadcast = false) => {
      const theme = get().currentTheme;
      setTimeout(() => {
        // The page may be gone by the time the timer fires (a closed window, a finished test).
        if (typeof document === "undefined") return;
        const { backgroundOpacity, backgroundBlurEnabled } = get();
        writeThemeToDocument(theme, { backgroundOpacity, backgroundBlurEnabled, interfaceOpacity: env.interfaceOpacity() }, env.root());
      }, 50);
      if (!skipBroadcast) broadcastThemeSync();
    };

    const getThemeById = (id: string) => builtInTheme(id) ?? get().customThemes.find((theme) => theme.id === id);

    const setTheme = (id: string) => {
      const theme = getThemeById(id);
      if (!theme) {
        logger.debug("Theme not found", { id });
        return;
      }
      const currentMode: ThemeMode = theme.isDefault ? (theme.id === "dark" ? "dark" : "light") : "custom";
      set({ currentTheme: theme, currentMode });
      applyThemeToDOM();
    };

    const writeStoredTheme = () => {
      const { currentMode, currentTheme, backgroundOpacity, backgroundBlurEnabled } = get();
      const theme = currentMode === "system" ? (env.prefersDark() ? DARK_THEME : LIGHT_THEME) : currentTheme;
      writeThemeToDocument(theme, { backgroundOpacity, backgroundBlurEnabled, interfaceOpacity: env.interfaceOpacity() }, env.root());
    };

    const applySystemTheme = () => {
      set({ currentTheme: env.prefersDark() ? DARK_THEME : LIGHT_THEME });
      applyThemeToDOM();
    };

    const createCustomTheme = (name: string, colors: ThemeColors) => {
      const id = `custom-${Date.now()}-${randomBase36(9)}`;
      set((state) => ({ customThemes: [...state.customThemes, { id, name, colors: { ...colors } }] }));
      broadcastThemeSync();
      return id;
    };

    return {
      ...initial,
      hasHydrated,

      setMode: (mode) => {
        set({ currentMode: mode });
        if (mode === "system") {
          applySystemTheme();
        } else if (mode === "light" || mode === "dark") {
          set({ currentTheme: mode === "dark" ? DARK_THEME : LIGHT_THEME });
          applyThemeToDOM();
        } else {
          const { currentTheme, customThemes } = get();
          if (!currentTheme.isDefault) {
            applyThemeToDOM();
          } else if (customThemes.length > 0) {
            set({ currentTheme: customThemes[customThemes.length - 1] });
            applyThemeToDOM();
          }
        }
      },
      setTheme,
      setBackgroundOpacity: (value) => {
        const backgroundOpacity = clampOpacity(value);
        set({ backgroundOpacity });
        env.root().setAttribute("data-background-opacity", String(backgroundOpacity));
        applyThemeToDOM();
      },
      setBackgroundBlurEnabled: (enabled) => {
        set({ backgroundBlurEnabled: enabled });
        applyThemeToDOM();
      },
      createCustomTheme,
      updateCustomTheme: (id, changes) => {
        const merge = (theme: Theme): Theme => ({
          ...theme,
          ...changes,
          id: theme.id,
          colors: { ...theme.colors, ...changes.colors },
        });
        set((state) => ({
          customThemes: state.customThemes.map((theme) => (theme.id === id ? merge(theme) : theme)),
          currentTheme: state.currentTheme.id === id ? merge(state.currentTheme) : state.currentTheme,
        }));
        if (get().currentTheme.id === id) applyThemeToDOM();
        else broadcastThemeSync();
      },
      deleteCustomTheme: (id) => {
        if (get().currentTheme.id === id) setTheme("dark");
        set((state) => ({ customThemes: state.customThemes.filter((theme) => theme.id !== id) }));
        broadcastThemeSync();
      },
      duplicateTheme: (id, name) => {
        const source = getThemeById(id);
        if (!source) return undefined;
        const colors = source.isDefault ? fillFromStylesheet(source, env.root()) : { ...source.colors };
        return createCustomTheme(name, colors);
      },
      getThemeById,
      getAllThemes: () => [...BUILT_IN_THEMES, ...get().customThemes],
      applySystemTheme,
      applyThemeToDOM,
      writeStoredTheme,
      broadcastThemeSync,
      broadcastPreview: (colors) => {
        emitSync({ ...get().currentTheme, colors }).catch(() => {});
      },
      receiveThemeSync: (payload) => {
        if (!payload || payload.sourceId === env.sourceId) return;
        const last = lastSequenceBySource.get(payload.sourceId);
        if (last !== undefined && !(payload.sequence > last)) {
          logger.debug("Ignored an out-of-order stale theme broadcast", {
            sourceId: payload.sourceId,
            sequence: payload.sequence,
            last,
          });
          return;
        }
        lastSequenceBySource.set(payload.sourceId, payload.sequence);
        set({
          currentMode: payload.currentMode,
          currentTheme: payload.currentTheme,
          backgroundOpacity: payload.backgroundOpacity ?? 20,
          backgroundBlurEnabled: payload.backgroundBlurEnabled ?? false,
          customThemes: payload.customThemes,
        });
        applyThemeToDOM(true);
      },
    };
  });

  // Every change of the five persisted fields rewrites the whole record,
  // received changes included.
  store.subscribe((state, previous) => {
    if (SNAPSHOT_FIELDS.every((field) => state[field] === previous[field])) return;
    try {
      env.storage().setItem(THEME_STORAGE_KEY, JSON.stringify({ state: snapshotOf(state), version: 0 }));
    } catch (error) {
      logger.error("Failed to store the theme", { error: String(error) }, error);
    }
  });

  return store;
}

/** This window's theme store. */
export const useThemeStore: ThemeStore = createThemeStore();

/** Writes the current theme onto the document (50 ms later) and, unless skipped, tells the other windows. */
export function applyThemeToDOM(skipBroadcast = false): void {
  useThemeStore.getState().applyThemeToDOM(skipBroadcast);
}
