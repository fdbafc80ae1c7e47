import {
  applyLanguage,
  DEFAULT_LANGUAGE,
  isSupportedLanguage,
  loadLocale,
  resolveLanguage,
  type LanguageCode,
} from "../i18n";
import { logger } from "../lib/logger";
import { SETTINGS_STORAGE_KEY, useSettingsStore } from "./settingsStore";

// The page's interface language around the settings store: the first paint
// in the stored language, then the page (text direction included) turning
// with every change of the store's language, whatever views are mounted, so
// a change made in another window turns this one too.

/** Settles once the language's table has arrived or its failure is logged. */
function reported(code: LanguageCode, loading: Promise<void>): Promise<void> {
  return loading.catch((error: unknown) => {
    logger.warn("Failed to load interface language", { language: code, error: String(error) });
  });
}

/** The stored interface language when it is one of ours, else English. */
export function getInitialLanguage(): LanguageCode {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    const record: unknown = text === null ? null : JSON.parse(text);
    const language = typeof record === "object" && record !== null ? (record as { appLanguage?: unknown }).appLanguage : undefined;
    return isSupportedLanguage(language) ? language : DEFAULT_LANGUAGE;
  } catch {
    return DEFAULT_LANGUAGE;
  }
}

/**
 * Before the first render: loads the stored settings into the store and the
 * stored language's table, so the first paint is in that language. Settles
 * whether or not the table could be fetched.
 */
export async function initI18n(): Promise<void> {
  await useSettingsStore.getState().loadSettings();
  const initial = getInitialLanguage();
  const language = resolveLanguage(useSettingsStore.getState().settings.appLanguage);
  await reported(language, applyLanguage(language));
  await reported(initial, loadLocale(initial));
  followStoredLanguage();
}

let followingStoredLanguage = false;

function followStoredLanguage(): void {
  if (followingStoredLanguage) return;
  followingStoredLanguage = true;
  let current = useSettingsStore.getState().settings.appLanguage;
  useSettingsStore.subscribe((state) => {
    if (state.settings.appLanguage === current) return;
    current = state.settings.appLanguage;
    const language = resolveLanguage(current);
    void reported(language, applyLanguage(language));
  });
}
