// The interface languages, in the order the pickers list them.
export const LANGUAGE_NAMES = [
  { code: "fr", name: "Français" },
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "it", name: "Italiano" },
  { code: "pt", name: "Português" },
  { code: "ja", name: "日本語" },
  { code: "zh", name: "中文" },
  { code: "hi", name: "हिन्दी" },
  { code: "fa", name: "فارسی" },
  { code: "ar", name: "العربية" },
  { code: "is", name: "Íslenska" },
] as const;

export type LanguageCode = (typeof LANGUAGE_NAMES)[number]["code"];

export const SUPPORTED_LANGUAGES: readonly LanguageCode[] = LANGUAGE_NAMES.map((l) => l.code);

/** French is the source table: it holds every key and ships in the main chunk. */
export const FALLBACK_LANGUAGE: LanguageCode = "fr";

/** Loaded before the first render when nothing usable is stored. */
export const DEFAULT_LANGUAGE: LanguageCode = "en";

const RTL_LANGUAGES: ReadonlySet<string> = new Set(["fa", "ar"]);

export function isSupportedLanguage(code: unknown): code is LanguageCode {
  return typeof code === "string" && (SUPPORTED_LANGUAGES as readonly string[]).includes(code);
}

export function isRtlLanguage(code: unknown): boolean {
  return typeof code === "string" && RTL_LANGUAGES.has(code);
}

/** The language a window shows for a requested code: the code itself when supported, else French. */
export function resolveLanguage(code: unknown): LanguageCode {
  return isSupportedLanguage(code) ? code : FALLBACK_LANGUAGE;
}

export function textDirection(code: unknown): "rtl" | "ltr" {
  return isRtlLanguage(code) ? "rtl" : "ltr";
}
