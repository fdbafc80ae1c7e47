import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "../../../i18n";
import { formatPercent } from "../../../i18n/format";
import { useUsage } from "../../../hooks/useUsage";
import { cn } from "../../../lib/utils";
import { formatAmount, globalUsageSummary } from "../../../lib/usageMath";
import { SettingsSection } from "./SettingsRows";

// The Activity tab of the settings panel: listening minutes and token use.

export interface UsageBarProps {
  label: string;
  used: number | null;
  limit: number | null;
  /** Given even as null: then shown as "—". */
  percentage?: number | null;
}

export function UsageBar({ label, used, limit, percentage }: UsageBarProps) {
  const { t, language } = useTranslation();
  const unlimited = limit === -1;
  const amount = Math.max(0, used ?? 0);
  const ratio = Math.min(1, amount / Math.max(1, limit ?? 0));
  const shown = percentage !== undefined ? percentage : limit === 0 ? 100 : unlimited ? 0 : Math.round(ratio * 1000) / 10;
  const colour = shown !== null && shown >= 100 ? "bg-red-500" : shown !== null && shown >= 80 ? "bg-orange-400" : "bg-green-500";
  const foot = unlimited ? t("activity_tab", "unlimited", "Unlimited") : shown === null ? "—" : formatPercent(language, shown, 1);
  return (
    <div className="flex flex-col gap-1 px-3 py-2.5" data-testid="usage-bar">
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="tabular-nums opacity-80">
          {formatAmount(used, language)} / {formatAmount(limit, language)}
        </span>
      </div>
      <div className="h-1.5 w-full overflow-hidden rounded-full bg-white/10">
        {unlimited ? (
          <div className="h-full w-full bg-white/20" />
        ) : (
          <div className={cn("h-full", colour)} style={{ width: `${Math.min(100, Math.max(0, shown ?? 0))}%` }} />
        )}
      </div>
      <div className="flex justify-between text-[11px] tabular-nums opacity-60">
        <span>0</span>
        <span>{foot}</span>
        <span>{formatAmount(limit, language)}</span>
      </div>
    </div>
  );
}

const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function ActivityTab() {
  const { t } = useTranslation();
  const ta = (key: string, english: string) => t("activity_tab", key, english);
  const usage = useUsage();
  const { data, isLoading, error, refreshUsage } = usage;
  const asked = useRef(false);
  const [refreshing, setRefreshing] = useState(false);

  useEffect(() => {
    if (asked.current || data !== null || isLoading) return;
    asked.current = true;
    void refreshUsage();
  }, [data, isLoading, refreshUsage]);

  const retry = () => {
    setRefreshing(true);
    void refreshUsage().finally(() => setRefreshing(false));
  };

  const listen = (data?.listen ?? {}) as Record<string, unknown>;
  const dailyListen = usage.getQuotaUsage("listen", "daily");
  const minutesToday = num(listen.minutesUsedToday) ?? num(dailyListen?.used) ?? 0;
  const totalMinutes = num(listen.totalMinutesAllTime) ?? num(dailyListen?.used) ?? 0;
  const summary = globalUsageSummary(data);
  const tokens = (data?.tokens ?? null) as Record<string, unknown> | null;
  const tiers = tokens !== null && ["premiumTokensLimit", "standardTokensLimit", "economyTokensLimit"].some((k) => k in tokens);
  const premiumLimit = num(tokens?.premiumTokensLimit) ?? 0;
  const standardLimit = num(tokens?.standardTokensLimit) ?? 0;
  const tierReached =
    (premiumLimit > 0 && (num(tokens?.premiumTokensUsed) ?? 0) >= premiumLimit) ||
    (tiers && standardLimit > 0 && (num(tokens?.standardTokensUsed) ?? 0) >= standardLimit);
  const minutesWord = ta("minutes", "Minutes");

  return (
    <div className="flex flex-col gap-4">
      <SettingsSection title={ta("activity_stats", "Activity")}>
        {isLoading ? (
          <p className="px-3 py-2.5 text-sm opacity-70">{ta("loading_text", "Loading...")}</p>
        ) : data !== null ? (
          <div className="grid grid-cols-2 gap-2 p-3">
            <div className="rounded-md bg-white/5 p-3" data-testid="tile-today">
              <p className="text-2xl font-semibold tabular-nums">{Math.floor(minutesToday)}</p>
              <p className="text-xs opacity-70">
                {minutesWord} · {ta("today", "Today")}
              </p>
            </div>
            <div className="rounded-md bg-white/5 p-3" data-testid="tile-total">
              <p className="text-2xl font-semibold tabular-nums">{`${Math.floor(totalMinutes / 60)}h${Math.floor(totalMinutes % 60)}`}</p>
              <p className="text-xs opacity-70">
                {ta("total", "Total")} · {Math.floor(totalMinutes)} {minutesWord.toLowerCase()}
              </p>
            </div>
          </div>
        ) : (
          <div className="flex flex-col items-start gap-2 px-3 py-2.5 text-sm">
            <p>{ta("data_unavailable", "Activity data is currently unavailable.")}</p>
            {error !== null && <p className="text-xs opacity-60">{error}</p>}
            <button
              type="button"
              className="flex items-center gap-1 rounded-full bg-white/10 px-3 py-1 text-xs disabled:opacity-50"
              disabled={refreshing || isLoading}
              onClick={retry}
            >
              <RefreshCw className={cn("size-3.5", refreshing && "animate-spin")} />
              {ta("retry_loading", "Retry")}
            </button>
          </div>
        )}
      </SettingsSection>
      <SettingsSection title={ta("tokens", "Tokens")}>
        {data !== null && !isLoading ? (
          <>
            <UsageBar label={ta("total_used", "Total used")} used={summary.used} limit={summary.limit} percentage={summary.percentage} />
            {tiers && (
              <>
                <UsageBar label={ta("premium", "Premium")} used={num(tokens?.premiumTokensUsed) ?? 0} limit={premiumLimit} />
                <UsageBar label={ta("standard", "Standard")} used={num(tokens?.standardTokensUsed) ?? 0} limit={standardLimit} />
                <UsageBar
                  label={ta("economy", "Economy")}
                  used={Math.max(0, num(tokens?.economyTokensUsed) ?? 0)}
                  limit={num(tokens?.economyTokensLimit) ?? -1}
                />
              </>
            )}
          </>
        ) : (
          <p className="px-3 py-2.5 text-sm">{ta("data_unavailable", "Activity data is currently unavailable.")}</p>
        )}
      </SettingsSection>
      {data !== null && (summary.exhausted || tierReached) && (
        <p role="status" className="rounded-md bg-red-500/10 px-3 py-2 text-sm">
          {summary.exhausted
            ? ta("daily_limit_reached", "Daily limit reached")
            : ta("tier_limit_reached", "Limit reached on a tier (Premium or Standard)")}
        </p>
      )}
    </div>
  );
}
