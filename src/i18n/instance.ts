import i18next, { type BackendModule, type i18n as I18n, type Module, type Resource } from "i18next";
import resourcesToBackend from "i18next-resources-to-backend";
import { initReactI18next } from "react-i18next";
import { FALLBACK_LANGUAGE, type LanguageCode } from "./languages";
import { tableOf, type Table } from "./table";

// The window's i18next instance does every lookup. French ships in the main
// chunk as bundled resources; every other language is one chunk
// (locales/<lang>/index.ts, all its namespace files) fetched through the
// resources backend the first time it is needed.

const frenchTable: Table = tableOf(
  import.meta.glob("./locales/fr/*.json", { eager: true, import: "default" }),
);

/** Language code → the import of its chunk. */
export type LocaleChunks = Readonly<Record<string, () => Promise<{ default: Table }>>>;

const localeChunks: LocaleChunks = Object.fromEntries(
  Object.entries(
    import.meta.glob<{ default: Table }>(["./locales/*/index.ts", "!./locales/fr/index.ts"]),
  ).map(([path, load]) => [path.split("/")[2], load]),
);

/**
 * The resources backend over the language chunks. One import per language
 * serves all its namespaces (the module is fetched once). Each namespace goes
 * back wrapped as a module's `default`, because the backend unwraps a
 * `default` member when there is one, and theme_tab has a key of that name.
 */
export function localeBackend(chunks: LocaleChunks): BackendModule {
  return resourcesToBackend(async (language: string, namespace: string) => {
    const load = chunks[language];
    if (!load) throw new Error(`No interface texts for language "${language}"`);
    const table = (await load()).default;
    return { default: table[namespace] ?? {} };
  });
}

/**
 * An i18next instance with our lookup rule: the text of the key path in the
 * requested language, else in French (also while the language has not
 * arrived), else the caller's default, else the key path. Key paths walk the
 * tables' structure at each "."; a group (such as settings' mac_dock) is no
 * text. The app has one, below; tests make their own over small tables.
 */
export function createI18n(resources: Resource, plugins: readonly Module[] = []): I18n {
  const instance = i18next.createInstance();
  for (const plugin of plugins) instance.use(plugin);
  void instance.init({
    resources,
    partialBundledLanguages: true,
    lng: FALLBACK_LANGUAGE,
    fallbackLng: FALLBACK_LANGUAGE,
    load: "currentOnly",
    ns: Object.keys(resources[FALLBACK_LANGUAGE] ?? {}),
    defaultNS: "common",
    keySeparator: ".",
    nsSeparator: false,
    ignoreJSONStructure: false,
    initAsync: false,
    returnNull: false,
    returnedObjectHandler: (key: string, _value: unknown, options: { defaultValue?: unknown }) =>
      typeof options.defaultValue === "string" && options.defaultValue !== "" ? options.defaultValue : key,
    // A failed chunk is not fetched again on a timer; the next loadLocale asks again.
    maxRetries: 0,
    interpolation: { escapeValue: false },
    react: { useSuspense: false, bindI18n: "languageChanged", bindI18nStore: "added" },
  });
  return instance;
}

/**
 * `keyPath` of `namespace` in `language` through `instance`, by the rule of
 * createI18n. Placeholders stay as they are (the caller fills them with
 * `interpolate`); an empty default counts as none. Never throws.
 */
export function translateIn(
  instance: I18n,
  language: LanguageCode,
  namespace: string,
  keyPath: string,
  defaultText?: string,
): string {
  const fallback = typeof defaultText === "string" && defaultText !== "" ? defaultText : undefined;
  try {
    return instance.t(keyPath, { lng: language, ns: namespace, defaultValue: fallback, skipInterpolation: true });
  } catch {
    return fallback ?? keyPath;
  }
}

/**
 * Loading the language chunks of `instance`: `loadLocale` settles once the
 * table of `code` is present. Concurrent callers share one promise (and
 * i18next one fetch, also with a load that a language change started); a
 * failed fetch rejects, leaves the language answering in French and is
 * forgotten, so the next call fetches again.
 */
export function createLocaleLoading(instance: I18n, chunks: LocaleChunks) {
  const namespaces = () => [...(instance.options.ns as readonly string[])];
  const loadsInFlight = new Map<LanguageCode, Promise<void>>();
  const lastFailures = new Map<string, string>();
  instance.on("failedLoading", (language: string, _namespace: string, error: unknown) => {
    lastFailures.set(language, String(error));
  });

  const isLocaleLoaded = (code: LanguageCode): boolean =>
    namespaces().every((namespace) => instance.hasResourceBundle(code, namespace));

  const loadLocale = (code: LanguageCode): Promise<void> => {
    if (isLocaleLoaded(code)) return Promise.resolve();
    const inFlight = loadsInFlight.get(code);
    if (inFlight) return inFlight;
    if (!chunks[code]) return Promise.resolve();
    // A reload, because i18next never reads again a bundle that failed once.
    const load = instance
      .reloadResources([code], namespaces())
      .then(() => {
        if (!isLocaleLoaded(code)) throw new Error(lastFailures.get(code) ?? `Interface texts for "${code}" did not load`);
      })
      .finally(() => {
        loadsInFlight.delete(code);
      });
    loadsInFlight.set(code, load);
    return load;
  };

  return { isLocaleLoaded, loadLocale };
}

/** The i18next instance of this window: holds the loaded tables; react-i18next is bound to it. */
export const i18n: I18n = createI18n({ [FALLBACK_LANGUAGE]: frenchTable }, [
  localeBackend(localeChunks),
  initReactI18next,
]);

export const { isLocaleLoaded, loadLocale } = createLocaleLoading(i18n, localeChunks);

/** The text of `keyPath` in `namespace` for `language`, in this window. */
export function translate(language: LanguageCode, namespace: string, keyPath: string, defaultText?: string): string {
  return translateIn(i18n, language, namespace, keyPath, defaultText);
}

let tablesVersion = 0;
const tableListeners = new Set<() => void>();
i18n.store.on("added", () => {
  tablesVersion += 1;
  for (const listener of tableListeners) listener();
});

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
