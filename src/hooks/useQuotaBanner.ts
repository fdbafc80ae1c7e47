import { useEffect, useState } from "react";
import { featureQuotaRows, formatResetIn, globalUsageSummary, type UsageData } from "../lib/usageMath";
import { useUsage } from "./useUsage";

// Whether a working window should warn about the quota, and how. The
// decision only: the views that draw a banner choose where.

export type BannerLevel = "normal" | "warning" | "critical" | "exceeded";

export interface QuotaBannerDecision {
  shouldShow: boolean;
  reason: "not-authenticated" | "quota-exceeded" | "quota-critical" | "quota-warning" | "none";
  variant: "overlay" | "banner" | "none";
  message?: string;
  context?: {
    quotaPercentage: number;
    isListening: boolean;
    isSessionActive: boolean;
    quotaLevel: BannerLevel;
    tokensUsed: number;
    tokensLimit: number | null;
    resetInLabel: string | null;
  };
}

export interface QuotaBannerOptions {
  isListening?: boolean;
  showConversation?: boolean;
}

export const BANNER_CLOCK_MS = 60_000;

export function quotaBannerDecision(
  feature: string,
  signedIn: boolean,
  data: UsageData | null,
  now: number,
  { isListening = false, showConversation = false }: QuotaBannerOptions = {},
): QuotaBannerDecision {
  if (!signedIn) return { shouldShow: false, reason: "not-authenticated", variant: "none" };
  const summary = globalUsageSummary(data);
  let exceeded = false;
  if (data !== null) {
    if (data.allowed === false) exceeded = data.reason === "quota_exceeded";
    else exceeded = featureQuotaRows(data, feature).some((row) => row.exhausted) || summary.exhausted;
  }
  const percentage = exceeded ? 100 : (summary.percentage ?? 0);
  const level: BannerLevel = exceeded ? "exceeded" : percentage >= 95 ? "critical" : percentage >= 80 ? "warning" : "normal";
  const resetIn =
    summary.resetAt === null || (exceeded && !summary.exhausted) ? null : formatResetIn(summary.resetAt - now);
  const context = {
    quotaPercentage: percentage,
    isListening,
    isSessionActive: isListening || showConversation,
    quotaLevel: level,
    tokensUsed: summary.used ?? 0,
    tokensLimit: summary.limit,
    resetInLabel: resetIn,
  };
  const pct = Math.round(percentage);
  const none: QuotaBannerDecision = { shouldShow: false, reason: "none", variant: "none", context };
  if (feature === "notes") return none;
  if (feature === "listen") {
    const reset = resetIn !== null ? ` Réinitialisation dans ${resetIn}.` : "";
    if (level === "exceeded" && !isListening)
      return { shouldShow: true, reason: "quota-exceeded", variant: "overlay", message: `Listen mode temporairement désactivé.${reset}`, context };
    if (level === "exceeded")
      return { shouldShow: true, reason: "quota-exceeded", variant: "banner", message: `Quota dépassé (${pct}%) - Arrêt imminent${reset}`, context };
    if (level === "critical" && isListening)
      return { shouldShow: true, reason: "quota-critical", variant: "banner", message: `Limite presque atteinte ! Quota à ${pct}%${reset}`, context };
    if (level === "warning" && isListening)
      return { shouldShow: false, reason: "quota-warning", variant: "none", message: `Attention - Quota à ${pct}%`, context };
    return none;
  }
  const reset = resetIn !== null ? ` · réinitialisation dans ${resetIn}` : "";
  if (level === "exceeded") return { shouldShow: true, reason: "quota-exceeded", variant: "banner", message: `Quota dépassé${reset}`, context };
  if (level === "critical")
    return { shouldShow: true, reason: "quota-critical", variant: "banner", message: `Quota critique (${pct}%)${reset}`, context };
  if (level === "warning") return { shouldShow: true, reason: "quota-warning", variant: "banner", message: `Quota à ${pct}%`, context };
  return none;
}

export function useQuotaBanner(feature: string, options: QuotaBannerOptions = {}): QuotaBannerDecision {
  const usage = useUsage();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), BANNER_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return quotaBannerDecision(feature, usage.isAuthenticated, usage.data, now, options);
}
