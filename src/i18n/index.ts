import { useEffect, useMemo, useSyncExternalStore } from "react";
import { DEFAULT_LANGUAGE, textDirection, type LanguageCode } from "./languages";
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
export { formatDate, formatNumber, formatPercent, formatShortAmount } from "./format";

/** Looks a text up by namespace and dotted key path in the window's language. */
export type TranslateFn = (namespace: string, keyPath: string, defaultText?: string) => string;
/** The same lookup in the namespace `common`. */
export type TranslateCommonFn = (keyPath: string, defaultText?: string) => string;

// The window's interface language. The settings store, which holds the
// user's choice, sets it (the texts sit below the stores, so they are told
// rather than asking); the lookups read it.
let pageLanguage: LanguageCode = DEFAULT_LANGUAGE;
const pageLanguageListeners = new Set<() => void>();

export function setPageLanguage(code: LanguageCode): void {
  if (code === pageLanguage) return;
  pageLanguage = code;
  for (const listener of pageLanguageListeners) listener();
}

function getPageLanguage(): LanguageCode {
  return pageLanguage;
}

function subscribePageLanguage(listener: () => void): () => void {
  pageLanguageListeners.add(listener);
  return () => {
    pageLanguageListeners.delete(listener);
  };
}

/**
 * Sets the page's text direction and language, and fetches the table when it
 * is missing. Rejects when the table could not be fetched (a later call tries
 * again).
 */
export function applyLanguage(code: LanguageCode): Promise<void> {
  const root = document.documentElement;
  root.setAttribute("dir", textDirection(code));
  root.setAttribute("lang", code);
  if (i18n.language !== code) void i18n.changeLanguage(code);
  return loadLocale(code);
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
  const language = useSyncExternalStore(subscribePageLanguage, getPageLanguage, getPageLanguage);
  const tablesVersion = useSyncExternalStore(subscribeTables, getTablesVersion, getTablesVersion);

  useEffect(() => {
    // A failed fetch is the page language follower's to report; the lookups
    // answer in French meanwhile.
    applyLanguage(language).catch(() => {});
  }, [language]);

  const t = useMemo<TranslateFn>(
    () => (namespace, keyPath, defaultText) => translate(language, namespace, keyPath, defaultText),
    // A table's arrival renews the function too, so views draw again: the
    // lookup reads the tables, which the rule cannot see.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- tablesVersion stands for the tables read
    [language, tablesVersion],
  );
  const tc = useMemo<TranslateCommonFn>(() => (keyPath, defaultText) => t("common", keyPath, defaultText), [t]);
  return { t, tc, language, i18n };
}
