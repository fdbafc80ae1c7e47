// Dates in the notes views are written the French (France) way whatever the
// interface language.

const dayMonth = new Intl.DateTimeFormat("fr-FR", { day: "2-digit", month: "short" });
const cardDate = new Intl.DateTimeFormat("fr-FR", { weekday: "short", day: "2-digit", month: "short", year: "2-digit" });
const hourMinute = new Intl.DateTimeFormat("fr-FR", { hour: "2-digit", minute: "2-digit" });

/** "05 janv." */
export function formatDayMonth(ms: number): string {
  return dayMonth.format(new Date(ms));
}

/** "LUN. 05 JANV. 26" */
export function formatCardDate(ms: number): string {
  return cardDate.format(new Date(ms)).toUpperCase();
}

/** "14:05" */
export function formatHourMinute(ms: number): string {
  return hourMinute.format(new Date(ms));
}
