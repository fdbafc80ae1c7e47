import { useSettingsStore } from "../stores/settingsStore";
import { i18n, loadLocale } from "./instance";

/** For tests that read the English texts: the English table loaded and chosen. */
export async function loadEnglishTexts(): Promise<void> {
  await loadLocale("en");
  await i18n.changeLanguage("en");
  useSettingsStore.setState((state) => ({ settings: { ...state.settings, appLanguage: "en" } }));
}
