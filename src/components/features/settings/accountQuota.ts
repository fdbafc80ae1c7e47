import { formatPercent, formatShortAmount } from "../../../i18n/format";
import { globalUsageSummary, type UsageData } from "../../../lib/usageMath";

// The account tab's one line of quota status, as pure functions of the usage
// object, the clock and the texts.

export type Lookup = (key: string, english: string) => string;

const PERIOD_LABELS: Record<string, [string, string]> = {
  day: ["period_day_compact", "24h"],
  week: ["period_week_compact", "7d"],
  "5h": ["period_5h_compact", "5h"],
  month: ["period_month_compact", "30d"],
};

export function windowLabel(usage: UsageData | null, t: Lookup): string {
  const quota = usage?.quota as { period?: unknown } | undefined;
  const period = typeof quota?.period === "string" ? quota.period : undefined;
  if (period !== undefined && PERIOD_LABELS[period]) return t(...PERIOD_LABELS[period]);
  for (const key of ["quotaPeriod", "tokensPeriod", "resetPeriod", "globalLimitPeriod"]) {
    const value = usage?.[key];
    if (typeof value !== "string" || value === "") continue;
    const lower = value.toLowerCase();
    for (const word of ["month", "week", "day", "5h"]) if (lower.includes(word)) return t(...PERIOD_LABELS[word]);
    return lower;
  }
  return t("period_window", "window");
}

export function resetLabel(resetAt: number | null, now: number, t: Lookup): string {
  if (resetAt === null) return "--";
  const left = resetAt - now;
  if (left <= 0) return t("now_compact", "now");
  const minutes = Math.floor(left / 60_000);
  const days = Math.floor(minutes / 1_440);
  const hours = Math.floor((minutes % 1_440) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days}d`;
  if (hours > 0) return rest !== 0 ? `${hours}h${rest}m` : `${hours}h`;
  return `${rest}m`;
}

/** "1.2M", "76.5k", "999", with the interface language's decimal mark. */
export function shortAmount(amount: number, language: string): string {
  return formatShortAmount(language, amount);
}

export type QuotaLine =
  | { kind: "limited"; window: string; pct: string; percentage: number | null; reset: string; remaining: string; weekly: number | null }
  | { kind: "unlimited" }
  | { kind: "unavailable" };

export function quotaLine(usage: UsageData | null, now: number, t: Lookup, language: string): QuotaLine {
  const summary = globalUsageSummary(usage);
  if (summary.unlimited) return { kind: "unlimited" };
  if (summary.remaining === null) return { kind: "unavailable" };
  const weeklyRows = (usage?.quotas as { weekly?: unknown } | undefined)?.weekly;
  const weeklyRow = Array.isArray(weeklyRows)
    ? ((weeklyRows as unknown[]).find((r) => {
        const feature = typeof r === "object" && r !== null ? (r as { feature?: unknown }).feature : undefined;
        return feature === "ask" || feature === "all";
      }) as { limit?: unknown; used?: unknown } | undefined)
    : undefined;
  const weeklyLimit = typeof weeklyRow?.limit === "number" ? weeklyRow.limit : 0;
  const weeklyUsed = typeof weeklyRow?.used === "number" ? weeklyRow.used : 0;
  return {
    kind: "limited",
    window: windowLabel(usage, t),
    percentage: summary.percentage,
    pct: summary.percentage === null ? "—" : formatPercent(language, Math.round(summary.percentage)),
    reset: resetLabel(summary.resetAt, now, t),
    remaining: shortAmount(summary.remaining ?? 0, language),
    weekly: weeklyLimit > 0 ? Math.round(Math.min(100, Math.max(0, (weeklyUsed / weeklyLimit) * 100))) : null,
  };
}
