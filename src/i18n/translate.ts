import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { FALLBACK_LANGUAGE, type LanguageCode } from "./languages";
import { lookup, tableOf, type Table } from "./table";

// French ships in the main chunk; every other language is one chunk fetched
// the first time it is needed.
const frenchTable: Table = tableOf(
  import.meta.glob("./locales/fr/*.json", { eager: true, import: "default" }),
);
const chunkLoaders = import.meta.glob<{ default: Table }>([
  "./locales/*/index.ts",
  "!./locales/fr/index.ts",
]);

/** The i18next instance of this window: holds the loaded tables and the current language. */
export const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  resources: { [FALLBACK_LANGUAGE]: frenchTable },
  lng: FALLBACK_LANGUAGE,
  fallbackLng: FALLBACK_LANGUAGE,
  ns: Object.keys(frenchTable),
  defaultNS: "common",
  keySeparator: ".",
  nsSeparator: false,
  initAsync: false,
  returnNull: false,
  interpolation: { escapeValue: false },
  react: { useSuspense: false, bindI18n: "languageChanged", bindI18nStore: "added" },
});

const loadedTables = new Map<LanguageCode, Table>([[FALLBACK_LANGUAGE, frenchTable]]);
const loadsInFlight = new Map<LanguageCode, Promise<void>>();
const tableListeners = new Set<() => void>();
let tablesVersion = 0;

function chunkPath(code: LanguageCode): string {
  return `./locales/${code}/index.ts`;
}

export function isLocaleLoaded(code: LanguageCode): boolean {
  return loadedTables.has(code);
}

/**
 * Settles once the table of `code` is present. Concurrent callers share one
 * fetch; a failed fetch is forgotten so the next call tries again.
 */
export function loadLocale(code: LanguageCode): Promise<void> {
  if (loadedTables.has(code)) return Promise.resolve();
  const inFlight = loadsInFlight.get(code);
  if (inFlight) return inFlight;
  const loader = chunkLoaders[chunkPath(code)];
  if (!loader) return Promise.resolve();
  const load = loader()
    .then((module) => {
      addTable(code, module.default);
    })
    .finally(() => {
      loadsInFlight.delete(code);
    });
  loadsInFlight.set(code, load);
  return load;
}

function addTable(code: LanguageCode, table: Table): void {
  loadedTables.set(code, table);
  for (const [namespace, texts] of Object.entries(table)) {
    i18n.addResourceBundle(code, namespace, texts, true, true);
  }
  tablesVersion += 1;
  for (const listener of tableListeners) listener();
}

/** Subscription to table arrivals, so views draw again in their language. */
export function subscribeTables(listener: () => void): () => void {
  tableListeners.add(listener);
  return () => {
    tableListeners.delete(listener);
  };
}

export function getTablesVersion(): number {
  return tablesVersion;
}

/**
 * The lookup rule: the text in `own` (the chosen language's table, French
 * while it has not arrived), else in French, else the caller's non-empty
 * default, else the key path itself. Never throws.
 */
export function lookupWithFallback(
  own: Table | undefined,
  french: Table,
  namespace: string,
  keyPath: string,
  defaultText?: string,
): string {
  const orKey = typeof defaultText === "string" && defaultText !== "" ? defaultText : keyPath;
  try {
    const text = lookup(own ?? french, namespace, keyPath) ?? (own ? lookup(french, namespace, keyPath) : undefined);
    return text ?? orKey;
  } catch {
    return orKey;
  }
}

/** The text of `keyPath` in `namespace` for `language`, by the lookup rule above. */
export function translate(
  language: LanguageCode,
  namespace: string,
  keyPath: string,
  defaultText?: string,
): string {
  const own = language === FALLBACK_LANGUAGE ? undefined : loadedTables.get(language);
  return lookupWithFallback(own, frenchTable, namespace, keyPath, defaultText);
}

/**
 * Puts values into a text's placeholders, "{name}" and "{{name}}" alike, in
 * one pass: a value that itself looks like a placeholder stays as it is.
 * Placeholders without a value are left untouched.
 */
export function interpolate(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{\{(\w+)\}\}|\{(\w+)\}/g, (match, double?: string, single?: string) => {
    const name = (double ?? single) as string;
    return Object.hasOwn(values, name) ? String(values[name]) : match;
  });
}
