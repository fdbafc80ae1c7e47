import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import {
  interpolate,
  isLocaleLoaded,
  isRtlLanguage,
  loadLocale,
  translate,
  useTranslation,
} from "./index";
import { createI18n, createLocaleLoading, localeBackend, translateIn, type LocaleChunks } from "./instance";
import type { Table } from "./table";
import { SETTINGS_STORAGE_KEY, useSettingsStore } from "../stores/settingsStore";
import { getInitialLanguage, initI18n } from "../stores/pageLanguage";
import { useSettingsSync } from "../hooks/useSettingsSync";

const french: Table = {
  common: { close: "Fermer", only_french: "Seulement en français" },
  settings: { mac_dock: { title: "Dock", help: "Aide du Dock" }, plain: "Texte" },
};
const japanese: Table = {
  common: { close: "閉じる" },
  settings: { mac_dock: { title: "ドック" } },
};

/** The lookup rule over two given tables: `own` as Japanese (absent: not loaded yet), `french` as French. */
function lookupWithFallback(own: Table | undefined, french: Table, namespace: string, keyPath: string, defaultText?: string) {
  const instance = createI18n(own ? { fr: french, ja: own } : { fr: french });
  return translateIn(instance, "ja", namespace, keyPath, defaultText);
}

describe("lookup with fallback", () => {
  it.each<[string, Table | undefined, string, string, string | undefined, string]>([
    ["the chosen table answers", japanese, "common", "close", undefined, "閉じる"],
    ["a key the chosen table lacks shows French", japanese, "common", "only_french", undefined, "Seulement en français"],
    ["a table not yet loaded answers in French", undefined, "common", "close", undefined, "Fermer"],
    ["a key missing everywhere gives the default", japanese, "common", "nowhere", "Transcript", "Transcript"],
    ["without a default, the key path", japanese, "common", "nowhere", undefined, "nowhere"],
    ["an empty default counts as none", japanese, "common", "nowhere", "", "nowhere"],
    ["a dotted path reaches a group's text", japanese, "settings", "mac_dock.title", undefined, "ドック"],
    ["a group's key the chosen table lacks shows French", japanese, "settings", "mac_dock.help", undefined, "Aide du Dock"],
    ["a group itself is no text", japanese, "settings", "mac_dock", "Dock settings", "Dock settings"],
    ["a path running into a text before its end", undefined, "settings", "plain.more", undefined, "plain.more"],
    ["an unknown namespace", japanese, "nope", "close", undefined, "close"],
  ])("%s", (_name, own, namespace, key, defaultText, expected) => {
    expect(lookupWithFallback(own, french, namespace, key, defaultText)).toBe(expected);
  });
});

describe("placeholders", () => {
  it.each<[string, Record<string, string | number>, string]>([
    ["{count} note(s) importée(s) avec succès", { count: 3 }, "3 note(s) importée(s) avec succès"],
    ["Échec de la mise à jour : {{error}}. Veuillez réessayer.", { error: "disk full" }, "Échec de la mise à jour : disk full. Veuillez réessayer."],
    ["{shown} / {total}", { shown: 2, total: 9 }, "2 / 9"],
    ["{count} of {count}", { count: 1 }, "1 of 1"],
    ["{missing} stays", {}, "{missing} stays"],
    ["{query}", { query: "{count}" }, "{count}"], // a value is never expanded again
  ])("%s", (text, values, expected) => {
    expect(interpolate(text, values)).toBe(expected);
  });

  it("the lookup itself leaves placeholders alone", () => {
    expect(translate("fr", "common", "nowhere", "Version {{version}}")).toBe("Version {{version}}");
  });
});

describe("tables of the app", () => {
  it("French is there from the start; another language arrives with its chunk", async () => {
    expect(isLocaleLoaded("fr")).toBe(true);
    expect(translate("ja", "common", "close")).toBe("Fermer");
    const first = loadLocale("ja");
    expect(loadLocale("ja")).toBe(first); // one fetch however many ask
    await first;
    expect(translate("ja", "common", "close")).toBe("閉じる");
  });

  it("the right-to-left set is exactly fa and ar", () => {
    expect(["fr", "en", "es", "de", "it", "pt", "ja", "zh", "hi", "fa", "ar", "is"].filter(isRtlLanguage)).toEqual(["fa", "ar"]);
  });
});

describe("language chunks through the backend", () => {
  const german: Table = {
    common: { close: "Schließen" },
    // A key named "default", which a module-unwrapping backend could take for the namespace itself.
    settings: { plain: "Text", default: "(Standard)" },
  };

  function loading(chunk: () => Promise<{ default: Table }>) {
    const chunks: LocaleChunks = { de: chunk };
    const instance = createI18n({ fr: french }, [localeBackend(chunks)]);
    return { instance, ...createLocaleLoading(instance, chunks) };
  }

  it("a chunk brings every namespace, a key named default included", async () => {
    const { instance, loadLocale, isLocaleLoaded } = loading(async () => ({ default: german }));
    await loadLocale("de");
    expect(isLocaleLoaded("de")).toBe(true);
    expect(translateIn(instance, "de", "common", "close")).toBe("Schließen");
    expect(translateIn(instance, "de", "settings", "plain")).toBe("Text");
    expect(translateIn(instance, "de", "settings", "default")).toBe("(Standard)");
    expect(translateIn(instance, "de", "settings", "mac_dock.help")).toBe("Aide du Dock");
  });

  it("a chunk that fails leaves French, and the next request fetches it again", async () => {
    const chunk = vi.fn<() => Promise<{ default: Table }>>()
      .mockRejectedValueOnce(new Error("chunk offline"))
      .mockResolvedValue({ default: german });
    const { instance, loadLocale, isLocaleLoaded } = loading(chunk);

    await expect(loadLocale("de")).rejects.toThrow("chunk offline");
    expect(isLocaleLoaded("de")).toBe(false);
    expect(translateIn(instance, "de", "common", "close")).toBe("Fermer");

    await loadLocale("de");
    expect(translateIn(instance, "de", "common", "close")).toBe("Schließen");
  });
});

describe("initial language", () => {
  afterEach(() => localStorage.clear());

  it.each<[string, string | null, string]>([
    ["nothing stored", null, "en"],
    ["a supported code", JSON.stringify({ appLanguage: "de" }), "de"],
    ["an unsupported code", JSON.stringify({ appLanguage: "xx" }), "en"],
    ["an unreadable record", "{oops", "en"],
  ])("%s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(SETTINGS_STORAGE_KEY, text);
    expect(getInitialLanguage()).toBe(expected);
  });

  it("an unsupported stored language shows French after English was loaded for the first paint", async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ appLanguage: "xx" }));
    await initI18n();
    expect(isLocaleLoaded("en")).toBe(true);
    expect(document.documentElement.dir).toBe("ltr");
    function Probe() {
      const { tc, language } = useTranslation();
      return <span data-testid="probe">{`${language}:${tc("close")}`}</span>;
    }
    render(<Probe />);
    expect(screen.getByTestId("probe").textContent).toBe("fr:Fermer");
    cleanup();
  });
});

function Probe() {
  const { t, tc, language } = useTranslation();
  return (
    <>
      <span data-testid="language">{language}</span>
      <span data-testid="close">{tc("close")}</span>
      <span data-testid="title">{t("theme_tab", "title")}</span>
    </>
  );
}

describe("useTranslation", () => {
  beforeEach(async () => {
    localStorage.clear();
    await useSettingsStore.getState().loadSettings();
  });
  afterEach(() => {
    cleanup();
    localStorage.clear();
  });

  it("switches language, text direction and table as the stored choice changes", async () => {
    render(<Probe />);
    act(() => useSettingsStore.getState().setAppLanguage("ar"));
    expect(document.documentElement.dir).toBe("rtl");
    await waitFor(() => expect(screen.getByTestId("title").textContent).toBe("المظهر والسمات"), { timeout: 10_000 });

    act(() => useSettingsStore.getState().setAppLanguage("is"));
    expect(document.documentElement.dir).toBe("ltr");
    await waitFor(() => expect(screen.getByTestId("close").textContent).toBe("Loka"), { timeout: 10_000 });
    expect(screen.getByTestId("language").textContent).toBe("is");
  });

  it("follows a language chosen in another window, by storage event or by channel message", async () => {
    // As in every window, whose start-up hook follows the other windows.
    function Window() {
      useSettingsSync();
      return <Probe />;
    }
    render(<Window />);
    act(() => {
      window.dispatchEvent(
        new StorageEvent("storage", { key: SETTINGS_STORAGE_KEY, newValue: JSON.stringify({ appLanguage: "fa" }) }),
      );
    });
    expect(screen.getByTestId("language").textContent).toBe("fa");
    expect(document.documentElement.dir).toBe("rtl");
    // Taken as this window's own choice, so this window stores it too.
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).appLanguage).toBe("fa");

    // Another window stores its choice, then announces it.
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ appLanguage: "de" }));
    const otherWindow = new BroadcastChannel("kiru-settings-sync");
    otherWindow.postMessage({ type: "language-change", language: "de" });
    otherWindow.close();
    await waitFor(() => expect(screen.getByTestId("language").textContent).toBe("de"), { timeout: 10_000 });
    expect(document.documentElement.dir).toBe("ltr");
    await waitFor(() => expect(screen.getByTestId("close").textContent).toBe("Schließen"), { timeout: 10_000 });
  });

  it("ignores an unreadable record from another window", () => {
    render(<Probe />);
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: SETTINGS_STORAGE_KEY, newValue: "{broken" }));
    });
    expect(screen.getByTestId("language").textContent).toBe("en");
  });
});
