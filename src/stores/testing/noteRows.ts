import type { NoteSummary } from "../../lib/api/notesApi";

/**
 * `summaries` as the native list command answers them: the keys once (every
 * key any of them has, in the order first met), then each one's values.
 */
export function summaryRows(summaries: readonly Partial<NoteSummary>[]): { fields: string[]; rows: unknown[][] } {
  const fields = [...new Set(summaries.flatMap((summary) => Object.keys(summary)))];
  const rows = summaries.map((summary) => fields.map((field) => (summary as Record<string, unknown>)[field]));
  return { fields, rows };
}
