import { useEffect, useMemo, useSyncExternalStore } from "react";
import { followOtherWindows } from "../hooks/useSettingsSync";
import { logger } from "../lib/logger";
import { SETTINGS_STORAGE_KEY, useSettingsStore } from "../stores/settingsStore";
import {
  DEFAULT_LANGUAGE,
  isSupportedLanguage,
  resolveLanguage,
  textDirection,
  type LanguageCode,
} from "./languages";
import { getTablesVersion, i18n, loadLocale, subscribeTables, translate } from "./instance";

export {
  DEFAULT_LANGUAGE,
  FALLBACK_LANGUAGE,
  LANGUAGE_NAMES,
  SUPPORTED_LANGUAGES,
  isRtlLanguage,
  isSupportedLanguage,
  resolveLanguage,
  type LanguageCode,
} from "./languages";
export { i18n, isLocaleLoaded, loadLocale, translate } from "./instance";
export { interpolate } from "./interpolate";

/** Looks a text up by namespace and dotted key path in the window's language. */
export type TranslateFn = (namespace: string, keyPath: string, defaultText?: string) => string;
/** The same lookup in the namespace `common`. */
export type TranslateCommonFn = (keyPath: string, defaultText?: string) => string;

function requestLocale(code: LanguageCode): Promise<void> {
  return loadLocale(code).catch((error: unknown) => {
    logger.warn("Failed to load interface language", { language: code, error: String(error) });
  });
}

/** Sets the page's text direction and language, and fetches the table when it is missing. */
function applyLanguage(code: LanguageCode): Promise<void> {
  const root = document.documentElement;
  root.setAttribute("dir", textDirection(code));
  root.setAttribute("lang", code);
  if (i18n.language !== code) void i18n.changeLanguage(code);
  return requestLocale(code);
}

/** The stored interface language when it is one of ours, else English. */
export function getInitialLanguage(): LanguageCode {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    const language: unknown = text === null ? undefined : JSON.parse(text)?.appLanguage;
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
  await applyLanguage(resolveLanguage(useSettingsStore.getState().settings.appLanguage));
  await requestLocale(initial);
  followStoredLanguage();
}

let followingStoredLanguage = false;

// The page follows the store's language whatever views are mounted, so a
// change made in another window turns this one too (text direction included).
function followStoredLanguage(): void {
  if (followingStoredLanguage) return;
  followingStoredLanguage = true;
  let current = useSettingsStore.getState().settings.appLanguage;
  useSettingsStore.subscribe((state) => {
    if (state.settings.appLanguage === current) return;
    current = state.settings.appLanguage;
    void applyLanguage(resolveLanguage(current));
  });
}

/** Chooses the interface language for every window (stored, then announced). */
export function changeLanguage(language: string): Promise<void> {
  useSettingsStore.getState().setAppLanguage(language);
  return applyLanguage(resolveLanguage(language));
}

/**
 * The lookup functions of a view, in the window's current language. They are
 * new functions whenever the language changes or a table arrives, so views
 * using them draw again. Until the language's table has arrived, lookups
 * answer in French.
 */
export function useTranslation(): {
  t: TranslateFn;
  tc: TranslateCommonFn;
  language: LanguageCode;
  i18n: typeof i18n;
} {
  const language = resolveLanguage(useSettingsStore((state) => state.settings.appLanguage));
  const tablesVersion = useSyncExternalStore(subscribeTables, getTablesVersion, getTablesVersion);

  useEffect(() => followOtherWindows(useSettingsStore), []);
  useEffect(() => {
    void applyLanguage(language);
  }, [language]);

  const t = useMemo<TranslateFn>(
    () => (namespace, keyPath, defaultText) => translate(language, namespace, keyPath, defaultText),
    // A table's arrival renews the function too, so views draw again.
    [language, tablesVersion],
  );
  const tc = useMemo<TranslateCommonFn>(() => (keyPath, defaultText) => t("common", keyPath, defaultText), [t]);
  return { t, tc, language, i18n };
}
