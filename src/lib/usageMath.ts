// The arithmetic that turns the backend's usage object into figures. Every
// field of the object is optional and may come in older forms; -1 in a limit
// or remaining field means unlimited.

export type UsageData = Record<string, unknown>;

export interface QuotaSummary {
  limit: number | null;
  used: number | null;
  remaining: number | null;
  unlimited: boolean;
  percentage: number | null;
  exhausted: boolean;
}

export interface GlobalSummary extends QuotaSummary {
  resetAt: number | null;
  period: string | null;
}

export interface FeatureRow extends QuotaSummary {
  period: "daily" | "weekly" | "monthly";
}

const QUOTA_PERIODS = ["day", "week", "5h", "month"];
const ROW_PERIODS = ["daily", "weekly", "monthly"] as const;

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** A finite number, or a text that converts to one; anything else is absent. */
export function readNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function readWhole(value: unknown): number | null {
  const n = readNumber(value);
  return n === null || n < 0 ? null : Math.floor(n);
}

const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function summarizeQuota(limitIn: unknown, usedIn: unknown, remainingIn: unknown): QuotaSummary {
  const limit = finite(limitIn);
  const used = finite(usedIn);
  const given = finite(remainingIn);
  const unlimited = limit === -1 || given === -1;
  let remaining: number | null;
  if (unlimited) remaining = -1;
  else if (given !== null && given >= 0) remaining = given;
  else if (limit !== null && limit >= 0 && (used !== null || limit === 0)) remaining = Math.max(0, limit - (used ?? 0));
  else remaining = null;
  let percentage: number | null;
  if (unlimited) percentage = null;
  else if (limit !== null && limit > 0 && remaining !== null) percentage = Math.min(100, Math.max(0, (1 - remaining / limit) * 100));
  else if (remaining === 0) percentage = 100;
  else percentage = null;
  return {
    limit: unlimited ? -1 : limit,
    used,
    remaining,
    unlimited,
    percentage,
    exhausted: !unlimited && remaining === 0,
  };
}

interface ModelLimit {
  used: number;
  limit: number;
}

function modelLimits(source: unknown): Record<string, ModelLimit> {
  const out: Record<string, ModelLimit> = {};
  const entries = record(source);
  if (!entries) return out;
  for (const [model, entry] of Object.entries(entries)) {
    const object = record(entry);
    if (object) {
      const rawLimit = readNumber(object.limit);
      const limit = rawLimit === -1 ? -1 : readWhole(object.limit);
      if (limit === null) continue;
      const used = readNumber(object.used);
      out[model] = { used: used !== null && used >= 0 ? used : 0, limit };
    } else {
      const raw = readNumber(entry);
      const limit = raw === -1 ? -1 : readWhole(entry);
      if (limit !== null) out[model] = { used: 0, limit };
    }
  }
  return out;
}

export function normalizeUsage(raw: unknown): UsageData | null {
  const usage = record(raw);
  if (!usage) return null;
  const quota = record(usage.quota);
  const models = modelLimits(quota?.modelLimits ?? usage.modelLimits);
  const modelList = Object.values(models);

  let limit: number | null;
  if (quota && readNumber(quota.limit) === -1) limit = -1;
  else if (quota && "limit" in quota) limit = readWhole(quota.limit);
  else if ("monthlyTokenLimit" in usage) limit = readWhole(usage.monthlyTokenLimit);
  else limit = readWhole(usage.limit);

  const quotaUsed = quota ? readNumber(quota.used) : null;
  const used = quotaUsed !== null ? Math.max(0, quotaUsed) : modelList.length > 0 ? modelList.reduce((sum, m) => sum + m.used, 0) : null;

  const formable =
    modelList.length > 0 || limit !== null || quotaUsed !== null || quota !== null || "monthlyTokenLimit" in usage || "limit" in usage;
  if (!formable) return usage;

  const givenRemaining = quota ? readNumber(quota.remaining) : null;
  let remaining: number | null;
  if (limit === -1) remaining = -1;
  else if (givenRemaining !== null && givenRemaining >= -1) remaining = givenRemaining;
  else if (limit !== null && (used !== null || limit === 0)) remaining = Math.max(0, limit - (used ?? 0));
  else remaining = null;

  const period = quota
    ? typeof quota.period === "string" && QUOTA_PERIODS.includes(quota.period)
      ? quota.period
      : null
    : "month";
  const resetAt = typeof quota?.resetAt === "string" || typeof quota?.resetAt === "number" ? String(quota.resetAt) : null;
  return { ...usage, quota: { limit, used, remaining, resetAt, period, modelLimits: models } };
}

function parseDate(value: unknown): number | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const ms = new Date(value).getTime();
  return Number.isFinite(ms) ? ms : null;
}

export function globalUsageSummary(usage: UsageData | null | undefined): GlobalSummary {
  const data = usage ?? {};
  const quota = record(data.quota);
  const tokens = record(data.tokens);
  const top = "remaining" in data ? data.remaining : undefined;
  const summary = quota
    ? summarizeQuota(quota.limit, quota.used, top !== undefined ? top : quota.remaining)
    : summarizeQuota(tokens?.globalTokensLimit, tokens?.globalTokensUsed, top !== undefined ? top : tokens?.globalTokensRemaining);
  const resetAt = parseDate(data.resetAt ?? quota?.resetAt);
  const period = typeof quota?.period === "string" ? quota.period : null;
  return { ...summary, resetAt, period };
}

export function featureQuotaRows(usage: UsageData | null | undefined, feature: string): FeatureRow[] {
  const quotas = record(usage?.quotas);
  if (!quotas) return [];
  const rows: FeatureRow[] = [];
  for (const period of ROW_PERIODS) {
    const list = quotas[period];
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const row = record(entry);
      if (!row || (row.feature !== feature && row.feature !== "all")) continue;
      rows.push({ ...summarizeQuota(row.limit, row.used, row.remaining), period });
    }
  }
  return rows;
}

export function formatResetIn(ms: number | null): string | null {
  if (ms === null || !(ms > 0)) return null;
  const minutes = Math.floor(ms / 60_000);
  const days = Math.floor(minutes / 1_440);
  const hours = Math.floor((minutes % 1_440) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days}j`;
  if (hours > 0) return rest > 0 ? `${hours}h${rest}m` : `${hours}h`;
  return `${rest}m`;
}

/** -1 as "∞", none as "—", else with the locale's digit grouping. */
export function formatAmount(value: number | null | undefined, locale: string): string {
  if (value === null || value === undefined) return "—";
  if (value === -1) return "∞";
  try {
    return value.toLocaleString(locale);
  } catch {
    return value.toLocaleString();
  }
}
