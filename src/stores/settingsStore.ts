import { settingsApi } from "../lib/api/settingsApi";
import { notesService } from "../lib/api/notesService";
import { windowApi } from "../lib/api/windowApi";
import { emitEvent } from "../lib/ipc";
import { logger } from "../lib/logger";
import { resolveLanguage } from "../i18n/languages";
import { translate } from "../i18n/instance";
import { setPageLanguage } from "../i18n";
import { createStore, type UseStore } from "./createStore";
import { logToastWarning } from "../lib/consoleToast";
import { isNonEmptyText } from "../lib/text";
import { setShortcutAndRegister, normalizeAccelerator, registerAppShortcut } from "./settingsShortcuts";
import {
  DEFAULT_UI_SETTINGS,
  SHORTCUTS,
  shortcutSettingKeys,
  toNativeSettings,
  type ModelChoice,
  type NotchNotificationMode,
  type ShortcutSettingKey,
  type UiSettings,
} from "./settingsRecord";

export * from "./settingsRecord";

// The window's own settings record. Every window keeps a copy, persisted whole
// in the origin's local storage and announced to the other windows on a
// BroadcastChannel; seven fields are also sent to the native record.

export const SETTINGS_STORAGE_KEY = "kiru-app-settings";
export const SETTINGS_SYNC_CHANNEL = "kiru-settings-sync";

/** Members may follow beyond the 36 fields: an older version's, carried along. */
type StoredRecord = UiSettings & Record<string, unknown>;

const SETTINGS_FIELDS = Object.keys(DEFAULT_UI_SETTINGS) as (keyof UiSettings)[];

// ---------------------------------------------------------------------------
// Load-time fixes

const MODEL_CHOICES: readonly string[] = ["gpt", "claude-fast", "claude-advanced"];
const RETIRED_ACCELERATORS: Partial<Record<ShortcutSettingKey, Record<string, string>>> = {
  shortcutAnswer: {
    "CommandOrControl+Shift+R": "CommandOrControl+Shift+I",
    "CommandOrControl+Shift+A": "CommandOrControl+Shift+I",
  },
  shortcutContext: { "CommandOrControl+Shift+C": "CommandOrControl+Shift+V" },
};
const DROPPED_MEMBER = "askProgrammingLanguage";

/**
 * A parsed stored record laid over `base`, with the fixes every read applies:
 * unknown model choices become "gpt", retired accelerators their successors,
 * and the dropped member goes. Stored members win; unknown ones are kept.
 */
export function normalizeStoredSettings(stored: Record<string, unknown>, base: UiSettings = DEFAULT_UI_SETTINGS): StoredRecord {
  const record = { ...base, ...stored } as StoredRecord;
  delete record[DROPPED_MEMBER];
  for (const field of ["askModelChoice", "visionModelChoice"] as const) {
    if (!MODEL_CHOICES.includes(record[field])) record[field] = "gpt";
  }
  for (const [field, renames] of Object.entries(RETIRED_ACCELERATORS) as [ShortcutSettingKey, Record<string, string>][]) {
    const successor = renames[record[field]];
    if (successor !== undefined) record[field] = successor;
  }
  return record;
}

/** A stored record's text as an object; undefined for any other JSON value. Throws on text that is not JSON. */
export function parseSettingsRecord(text: string): Record<string, unknown> | undefined {
  const value: unknown = JSON.parse(text);
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

// ---------------------------------------------------------------------------
// Cross-window messages

export type SettingsSyncMessage =
  | { type: "language-change"; language: string }
  | { type: "listen-speed-mode-change"; listenSpeedMode: string }
  | { type: "shortcuts-change"; shortcuts: Pick<UiSettings, ShortcutSettingKey> };

export interface SyncChannel {
  postMessage(message: unknown): void;
  close(): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface SettingsStoreEnv {
  storage: () => Storage;
  openChannel: () => SyncChannel;
}

const browserEnv: SettingsStoreEnv = {
  storage: () => window.localStorage,
  openChannel: () => new BroadcastChannel(SETTINGS_SYNC_CHANNEL),
};

export function pickShortcuts(settings: UiSettings): Pick<UiSettings, ShortcutSettingKey> {
  const shortcuts = {} as Pick<UiSettings, ShortcutSettingKey>;
  for (const key of shortcutSettingKeys) shortcuts[key] = settings[key];
  return shortcuts;
}

/** The announcements a change from `current` to `next` by `partial` calls for. */
function announcementsFor(current: UiSettings, partial: Partial<UiSettings>, next: UiSettings): SettingsSyncMessage[] {
  const messages: SettingsSyncMessage[] = [];
  if (isNonEmptyText(partial.appLanguage) && partial.appLanguage !== current.appLanguage) {
    messages.push({ type: "language-change", language: partial.appLanguage });
  }
  if (isNonEmptyText(partial.listenSpeedMode) && partial.listenSpeedMode !== current.listenSpeedMode) {
    messages.push({ type: "listen-speed-mode-change", listenSpeedMode: partial.listenSpeedMode });
  }
  if (shortcutSettingKeys.some((key) => Object.hasOwn(partial, key) && partial[key] !== current[key])) {
    messages.push({ type: "shortcuts-change", shortcuts: pickShortcuts(next) });
  }
  return messages;
}

// ---------------------------------------------------------------------------
// The store

export interface SettingsState {
  settings: UiSettings;
  /**
   * Lays `partial` over the record, persists and announces it. Only the
   * fields this window changed are written, over what storage holds now, so
   * another window's newer values survive. Returns the record as stored (or
   * as held in memory when storage failed).
   */
  saveSettings: (partial: Partial<UiSettings>) => UiSettings;
  loadSettings: () => Promise<void>;
  /** Another window's change: applied in memory only, neither written nor announced again. */
  applyRemoteChange: (partial: Partial<UiSettings>) => void;
  /**
   * A language chosen in another window, taken as this window's own choice:
   * set with `setAppLanguage`, so it is stored and, being new here,
   * announced once more. A language the shared record no longer holds is
   * skipped: a later choice was written after it and is on its way.
   */
  adoptLanguage: (language: string) => void;

  setAudioSource: (source: string) => Promise<boolean>;
  setEnableNotifications: (enabled: boolean) => Promise<boolean>;
  setHasSeenTutorial: (seen: boolean) => Promise<boolean>;

  setAppLanguage: (language: string) => void;
  setNotchNotificationMode: (mode: NotchNotificationMode) => void;
  setAskModelChoice: (choice: ModelChoice) => void;
  setVisionModelChoice: (choice: ModelChoice) => void;
  setSelectedModel: (context: string, model: string) => void;
  getSelectedModel: (context: string) => string | undefined;
  setAutoDeleteDays: (days: number) => Promise<void>;

  setShortcutListen: (accelerator: string) => Promise<string | null>;
  setShortcutAnswer: (accelerator: string) => Promise<string | null>;
  setShortcutPanel: (accelerator: string) => Promise<string | null>;
  setShortcutNotes: (accelerator: string) => Promise<string | null>;
  setShortcutContext: (accelerator: string) => Promise<string | null>;
  setShortcutOpacity: (accelerator: string) => Promise<string | null>;
  setShortcutOpacityUp: (accelerator: string) => Promise<string | null>;
  setShortcutOpacityDown: (accelerator: string) => Promise<string | null>;
  setShortcutHide: (accelerator: string) => Promise<string | null>;
  setShortcutSuggestion1: (accelerator: string) => Promise<string | null>;
  setShortcutSuggestion2: (accelerator: string) => Promise<string | null>;
  setShortcutSuggestion3: (accelerator: string) => Promise<string | null>;
  setShortcutSuggestion4: (accelerator: string) => Promise<string | null>;

  resetSettings: () => Promise<boolean>;
  resetShortcutSettings: () => Promise<boolean>;
  resetStyleSettings: () => Promise<boolean>;
  restartTutorial: () => boolean;
}

type ShortcutSetterName = `set${Capitalize<ShortcutSettingKey>}`;

/** Retired model identifiers and the ones that replaced them. */
const MODEL_RENAMES: Record<string, string> = { "gpt-5.5": "gpt-5.6" };

export type SettingsStore = UseStore<SettingsState>;

export function createSettingsStore(env: SettingsStoreEnv = browserEnv): SettingsStore {
  // Fields this window changed in memory without writing them yet (a reset
  // does that); the next write carries them along.
  const unwritten = new Set<keyof UiSettings>();

  const store: SettingsStore = createStore<SettingsState>((set, get) => {
    /** What storage holds now, fixed as a load would fix it; undefined when nothing usable is there. */
    const readStored = (storage: Storage, base: UiSettings): StoredRecord | undefined => {
      const text = storage.getItem(SETTINGS_STORAGE_KEY);
      if (text === null) return undefined;
      try {
        const parsed = parseSettingsRecord(text);
        return parsed && normalizeStoredSettings(parsed, base);
      } catch {
        return undefined;
      }
    };

    const post = (message: SettingsSyncMessage) => {
      try {
        const channel = env.openChannel();
        try {
          channel.postMessage(message);
        } finally {
          channel.close();
        }
      } catch {
        // Another window missing one announcement is not worth failing a change for.
      }
    };

    const saveSettings = (partial: Partial<UiSettings>): UiSettings => {
      const current = get().settings;
      const next = { ...current, ...partial };
      let stored: UiSettings = next;
      let announcements: SettingsSyncMessage[] = [];
      try {
        const storage = env.storage();
        const base = readStored(storage, current) ?? current;
        const written: Record<string, unknown> = { ...base };
        for (const field of [...unwritten, ...(Object.keys(partial) as (keyof UiSettings)[])]) {
          written[field] = next[field];
        }
        storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(written));
        unwritten.clear();
        stored = written as unknown as UiSettings;
        announcements = announcementsFor(current, partial, next);
      } catch (error) {
        logger.error("Error saving settings:", { error: String(error) }, error);
      }
      // The window holds the change before announcing it, so an answer that
      // comes straight back finds it already applied.
      set({ settings: next });
      for (const message of announcements) post(message);
      return stored;
    };

    /** The language the shared record holds now; undefined when there is none or it cannot be read. */
    const storedLanguage = (): unknown => {
      try {
        const text = env.storage().getItem(SETTINGS_STORAGE_KEY);
        return text === null ? undefined : parseSettingsRecord(text)?.appLanguage;
      } catch {
        return undefined;
      }
    };

    const loadSettings = async (): Promise<void> => {
      try {
        const storage = env.storage();
        const text = storage.getItem(SETTINGS_STORAGE_KEY);
        if (text === null) {
          set({ settings: { ...DEFAULT_UI_SETTINGS } });
          return;
        }
        const parsed = parseSettingsRecord(text) ?? {};
        if (Object.hasOwn(parsed, DROPPED_MEMBER)) {
          delete parsed[DROPPED_MEMBER];
          storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(parsed));
        }
        set({ settings: normalizeStoredSettings(parsed) });
      } catch (error) {
        logger.error("Error loading settings:", { error: String(error) }, error);
        set({ settings: { ...DEFAULT_UI_SETTINGS } });
      } finally {
        unwritten.clear();
      }
    };

    const sendProjection = (record: UiSettings) => settingsApi.saveSettings(toNativeSettings(record));

    /** Stores locally, then natively; puts the former value back when the native side refuses. */
    const synchronisedSetter =
      <K extends keyof UiSettings>(field: K) =>
      async (value: UiSettings[K]): Promise<boolean> => {
        const before = get().settings[field];
        const record = saveSettings({ [field]: value });
        try {
          await sendProjection(record);
          return true;
        } catch {
          saveSettings({ [field]: before });
          return false;
        }
      };

    const localSetter =
      <K extends keyof UiSettings>(field: K) =>
      (value: UiSettings[K]) => {
        saveSettings({ [field]: value });
      };

    const setHasSeenTutorial = async (seen: boolean): Promise<boolean> => {
      const record = saveSettings({ hasSeenTutorial: seen });
      try {
        await sendProjection(record);
        return true;
      } catch {
        return false;
      }
    };

    const shortcutSetters = Object.fromEntries(
      SHORTCUTS.map(({ field, id }) => [
        `set${field[0].toUpperCase()}${field.slice(1)}`,
        (accelerator: string) => setShortcutAndRegister(store, field, id, accelerator),
      ]),
    ) as Record<ShortcutSetterName, (accelerator: string) => Promise<string | null>>;

    return {
      settings: { ...DEFAULT_UI_SETTINGS },
      saveSettings,
      loadSettings,
      applyRemoteChange: (partial) => set((state) => ({ settings: { ...state.settings, ...partial } })),
      adoptLanguage: (language) => {
        if (!isNonEmptyText(language) || language === get().settings.appLanguage) return;
        const stored = storedLanguage();
        if (isNonEmptyText(stored) && stored !== language) return;
        get().setAppLanguage(language);
      },

      setAudioSource: synchronisedSetter("audioSource"),
      setEnableNotifications: synchronisedSetter("enableNotifications"),
      setHasSeenTutorial,

      setAppLanguage: localSetter("appLanguage"),
      setNotchNotificationMode: localSetter("notchNotificationMode"),
      setAskModelChoice: localSetter("askModelChoice"),
      setVisionModelChoice: localSetter("visionModelChoice"),
      setSelectedModel: (context, model) => {
        // Lay the one key over the freshest map, so another window's choice
        // for another context is kept.
        let models = get().settings.selectedModels;
        try {
          models = readStored(env.storage(), get().settings)?.selectedModels ?? models;
        } catch {
          // Storage unreadable: the window's own map is the best there is.
        }
        saveSettings({ selectedModels: { ...models, [context]: model } });
      },
      getSelectedModel: (context) => {
        const model = get().settings.selectedModels?.[context];
        return model !== undefined ? (MODEL_RENAMES[model] ?? model) : undefined;
      },
      setAutoDeleteDays: async (days) => {
        saveSettings({ autoDeleteDays: days });
        try {
          await notesService.cleanupOldNotes(days);
        } catch (error) {
          logger.warn("Failed to cleanup old notes after autoDeleteDays change", { error: String(error) });
        }
      },

      ...shortcutSetters,

      resetSettings: async () => {
        const { settings } = get();
        set({ settings: { ...settings, ...DEFAULT_UI_SETTINGS } });
        for (const field of SETTINGS_FIELDS) unwritten.add(field);
        try {
          await sendProjection(DEFAULT_UI_SETTINGS);
          return true;
        } catch {
          return false;
        }
      },
      resetShortcutSettings: async () => {
        try {
          const defaults = pickShortcuts(DEFAULT_UI_SETTINGS);
          const record = saveSettings(defaults);
          sendProjection(record).catch(() => {});
          const answers = await Promise.all(
            SHORTCUTS.map(({ field, id }) => registerAppShortcut(id, normalizeAccelerator(defaults[field]))),
          );
          if (answers.every((answer) => answer?.success ?? true)) return true;
          const language = resolveLanguage(get().settings.appLanguage);
          logToastWarning(translate(language, "shortcuts_tab", "toast_reset_partial"));
          return false;
        } catch {
          return false;
        }
      },
      resetStyleSettings: async () => {
        saveSettings({ interfaceOpacity: 0.9 });
        return true;
      },
      restartTutorial: () => {
        void get().setHasSeenTutorial(false);
        void (async () => {
          try {
            await windowApi.closePanelWindow();
          } catch (error) {
            logger.error("Failed to close panel window before tutorial restart", { error: String(error) }, error);
          }
          try {
            await emitEvent("tutorial:restart");
          } catch (error) {
            logger.error("Failed to emit tutorial:restart", { error: String(error) }, error);
          }
        })();
        return true;
      },
    };
  });
  return store;
}

/** This window's settings store. */
export const useSettingsStore: SettingsStore = createSettingsStore();

// The window's texts follow this store's language from the start.
setPageLanguage(resolveLanguage(useSettingsStore.getState().settings.appLanguage));
useSettingsStore.subscribe((state) => setPageLanguage(resolveLanguage(state.settings.appLanguage)));
