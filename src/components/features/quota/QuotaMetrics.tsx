import { useTranslation } from "../../../i18n";
import { formatDate, formatPercent } from "../../../i18n/format";
import { useUsage } from "../../../hooks/useUsage";
import { cn } from "../../../lib/utils";
import { featureQuotaRows, formatAmount, globalUsageSummary } from "../../../lib/usageMath";

// One small line of usage figures under a prompt field.

export type QuotaFeature = "ask" | "vision" | "listen";

const FEATURE_LABELS: Record<QuotaFeature, string> = { ask: "Ask", vision: "Vision", listen: "Listen" };
const PERIOD_KEYS = {
  daily: ["period_day_compact", "24h"],
  weekly: ["period_week_compact", "7d"],
  monthly: ["period_month_compact", "30d"],
} as const;

export interface QuotaMetricsProps {
  feature?: QuotaFeature;
  tone?: "dark" | "light";
  className?: string;
}

export function QuotaMetrics({ feature = "ask", tone = "dark", className }: QuotaMetricsProps) {
  const { t, language } = useTranslation();
  const { data } = useUsage();
  const summary = globalUsageSummary(data);
  const rows = featureQuotaRows(data, feature);
  if (summary.remaining === null && rows.length === 0) return null;

  const parts: string[] = [FEATURE_LABELS[feature]];
  if (summary.remaining !== null) {
    let figure = `${formatAmount(summary.remaining, language)} ${t("activity_tab", "tokens", "Tokens")}`;
    if (summary.percentage !== null) figure += ` · ${formatPercent(language, Math.round(summary.percentage))}`;
    parts.push(figure);
  }
  for (const row of rows) {
    const [key, english] = PERIOD_KEYS[row.period];
    parts.push(`· ${t("settings", key, english)}: ${formatAmount(row.remaining, language)}`);
  }
  if (summary.resetAt !== null) {
    const date = formatDate(language, summary.resetAt, { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" });
    parts.push(`· ${t("quota", "reset_label", "Resets")} ${date}`);
  }
  return (
    <span
      className={cn("text-[11px] whitespace-nowrap", tone === "dark" ? "text-white/60" : "text-black/60", className)}
      data-testid="quota-metrics"
    >
      {parts.join(" ")}
    </span>
  );
}
