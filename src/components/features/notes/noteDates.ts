import { formatDate } from "../../../i18n/format";

// Dates in the notes views, in the interface language's words and order.

/** "Dec 17" in English, "17 déc." in French. */
export function formatDayMonth(ms: number, language: string): string {
  return formatDate(language, ms, { day: "2-digit", month: "short" });
}

/** "THU, DEC 17, 26" in English, "JEU. 17 DÉC. 26" in French. */
export function formatCardDate(ms: number, language: string): string {
  return formatDate(language, ms, { weekday: "short", day: "2-digit", month: "short", year: "2-digit" }).toLocaleUpperCase(language);
}

/** "14:05" */
export function formatHourMinute(ms: number, language: string): string {
  return formatDate(language, ms, { hour: "2-digit", minute: "2-digit" });
}
