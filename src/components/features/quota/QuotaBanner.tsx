import { AlertTriangle, Ban } from "lucide-react";
import { useQuotaBanner, type QuotaBannerDecision } from "../../../hooks/useQuotaBanner";
import { cn } from "../../../lib/utils";

// What a working window draws of the quota decision: a strip under its title
// bar, or, where the feature cannot be used at all, a card over its content.
// The decision (texts and thresholds) comes from `useQuotaBanner`; these only
// draw it, so each window picks where.

const TONES: Record<QuotaBannerDecision["reason"], string> = {
  "quota-exceeded": "border-(--usage-high) bg-red-500/15 text-(--usage-high)",
  "quota-critical": "border-(--usage-high) bg-orange-500/15 text-(--usage-high)",
  "quota-warning": "border-(--usage-near) bg-amber-400/15 text-(--usage-near)",
  "not-authenticated": "",
  none: "",
};

/** Whether the decision asks for the card over the content (the window's controls are out of use). */
export function quotaBlocks(decision: QuotaBannerDecision): boolean {
  return decision.shouldShow && decision.variant === "overlay";
}

/** The strip, drawn only for a decision shown as a banner. */
export function QuotaBanner({ decision, className }: { decision: QuotaBannerDecision; className?: string }) {
  if (!decision.shouldShow || decision.variant !== "banner" || !decision.message) return null;
  const exceeded = decision.reason === "quota-exceeded";
  return (
    <div
      role={exceeded ? "alert" : "status"}
      data-testid="quota-banner"
      data-reason={decision.reason}
      className={cn("mx-3 mb-1 flex items-center gap-2 rounded-md border px-2 py-1 text-xs", TONES[decision.reason], className)}
    >
      <AlertTriangle size={14} className="shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1">{decision.message}</span>
    </div>
  );
}

/**
 * The card over the content, drawn only for a decision shown as an overlay;
 * its parent is positioned, and the content under it is made inert by the window.
 */
export function QuotaOverlay({ decision, className }: { decision: QuotaBannerDecision; className?: string }) {
  if (!quotaBlocks(decision) || !decision.message) return null;
  return (
    <div data-testid="quota-overlay" className={cn("absolute inset-0 z-20 flex items-center justify-center bg-black/50 p-6", className)}>
      <div role="alert" className="flex max-w-sm flex-col items-center gap-2 rounded-xl border border-(--usage-high) bg-(--theme-background) px-4 py-3 text-center text-sm text-(--usage-high)">
        <Ban size={20} aria-hidden="true" />
        <p>{decision.message}</p>
      </div>
    </div>
  );
}

/** The strip of a window that only warns (Ask, Vision): its own decision, from its own usage figures. */
export function FeatureQuotaBanner({ feature, showConversation = false }: { feature: "ask" | "vision"; showConversation?: boolean }) {
  return <QuotaBanner decision={useQuotaBanner(feature, { showConversation })} />;
}
