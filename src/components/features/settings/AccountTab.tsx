import { useEffect, useRef, useState } from "react";
import { useToastHelpers } from "../../../contexts/ToastContext";
import { useAuthState } from "../../../hooks/useAuthState";
import { useUsage } from "../../../hooks/useUsage";
import { formatPercent, interpolate, useTranslation } from "../../../i18n";
import { authApi } from "../../../lib/api/authApi";
import { windowApi } from "../../../lib/api/windowApi";
import { resetAnalytics, trackEvent } from "../../../lib/analytics";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { quotaLine } from "./accountQuota";
import { SettingsRow, SettingsSection } from "./SettingsRows";

// The account page of the settings panel: sign in or out, the tutorial
// again, and one line of quota status.

export const PANEL_CLOSE_DELAY_MS = 500;
export const RESET_LABEL_TICK_MS = 30_000;

export interface AccountTabProps {
  restartTutorial: () => unknown;
}

function pctColour(percentage: number | null): string {
  if (percentage === null) return "";
  if (percentage >= 95) return "text-(--usage-high)";
  if (percentage >= 80) return "text-(--usage-near)";
  return "text-(--usage-low)";
}

export function AccountTab({ restartTutorial }: AccountTabProps) {
  const { t, language } = useTranslation();
  const ts = (key: string, english: string) => t("settings", key, english);
  const toast = useToastHelpers();
  const auth = useAuthState();
  const usage = useUsage();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [openingTutorial, setOpeningTutorial] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const signingOutRef = useRef(false);
  const tutorialRef = useRef(false);

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), RESET_LABEL_TICK_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (!confirmOpen) return;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !signingOutRef.current) setConfirmOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      document.body.style.overflow = overflow;
      window.removeEventListener("keydown", onKey);
    };
  }, [confirmOpen]);

  const signIn = () => {
    authApi.signIn().catch((error: unknown) => {
      logger.warn("[AccountTab] Sign in failed", { error: String(error) });
      toast.error(ts("toast_signin_failed_now", "Unable to open sign in flow."));
    });
  };

  const confirmSignOut = async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    trackEvent("auth.sign_out_clicked");
    try {
      await authApi.signOut();
      resetAnalytics();
      setTimeout(() => {
        windowApi.closePanelWindow().catch(() => {});
      }, PANEL_CLOSE_DELAY_MS);
      setConfirmOpen(false);
    } catch (error) {
      logger.error("[AccountTab] Sign out failed:", {}, error);
      toast.error(ts("toast_signout_failed_now", "Unable to sign out right now."));
    } finally {
      signingOutRef.current = false;
      setSigningOut(false);
    }
  };

  const openTutorial = async () => {
    if (tutorialRef.current) return;
    tutorialRef.current = true;
    setOpeningTutorial(true);
    trackEvent("settings.restart_tutorial_clicked");
    try {
      const result = await restartTutorial();
      if (result === false) throw new Error("The tutorial could not be restarted");
    } catch (error) {
      logger.warn("[AccountTab] Tutorial restart failed", { error: String(error) });
      toast.error(ts("toast_tutorial_open_failed", "Unable to open the tutorial right now."));
    } finally {
      tutorialRef.current = false;
      setOpeningTutorial(false);
    }
  };

  const line = quotaLine(usage.data, now, ts, language);
  const usageLoading = usage.isLoading || (auth.isAuthenticated && usage.data === null);
  const description =
    line.kind === "limited"
      ? interpolate(ts("quota_status_description_compact", "{{window}} {{pct}} · reset {{reset}} | left {{remaining}}"), {
          window: line.window,
          pct: line.pct,
          reset: line.reset,
          remaining: line.remaining,
        })
      : line.kind === "unlimited"
        ? ts("quota_status_unlimited", "No global limit (unlimited).")
        : ts("quota_status_unavailable", "Quota details are not available yet. Refresh activity if needed.");

  return (
    <div className="flex flex-col gap-4">
      <SettingsSection title={ts("account", "Account")}>
        <SettingsRow label={ts("account", "Account")} description={ts("account_description", "Manage your user session. Signing out will close all open windows.")}>
          {auth.isAuthenticated ? (
            <button
              type="button"
              className="ink-fixed rounded-full bg-red-600 px-3 py-1 text-xs font-medium text-white disabled:opacity-60"
              disabled={signingOut}
              onClick={() => setConfirmOpen(true)}
            >
              {signingOut ? ts("signing_out", "Closing and signing out...") : ts("sign_out", "Sign out")}
            </button>
          ) : (
            <button type="button" className="rounded-full bg-white/10 px-3 py-1 text-xs font-medium" onClick={signIn}>
              {ts("sign_in_btn", "Sign in")}
            </button>
          )}
        </SettingsRow>
        <SettingsRow label={ts("restart_tutorial", "Restart tutorial")} description={ts("restart_tutorial_help", "Open the guided tutorial again in a dedicated window.")}>
          <button
            type="button"
            className="rounded-full bg-white/10 px-3 py-1 text-xs disabled:opacity-60"
            disabled={openingTutorial}
            onClick={() => void openTutorial()}
          >
            {openingTutorial ? ts("opening_tutorial", "Opening...") : ts("restart_tutorial", "Restart tutorial")}
          </button>
        </SettingsRow>
        <SettingsRow label={ts("quota_status_label", "Quota status")} description={<span data-testid="quota-status">{description}</span>}>
          {line.kind === "limited" && !usageLoading && (
            <span className="flex items-center gap-1 rounded-full bg-white/10 px-2 py-0.5 text-[11px] tabular-nums" data-testid="quota-pill">
              <span>{line.window}</span>
              <span className={pctColour(line.percentage)}>{line.pct}</span>
              <span>{line.reset}</span>
              {line.weekly !== null && (
                <>
                  <span>|</span>
                  <span>{ts("period_week_compact", "7d")}</span>
                  <span className={pctColour(line.weekly)}>{formatPercent(language, line.weekly)}</span>
                </>
              )}
              <span>|</span>
              <span>{ts("left_compact", "left")}</span>
              <span>{line.remaining}</span>
            </span>
          )}
        </SettingsRow>
      </SettingsSection>

      {confirmOpen && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="presentation">
          <div role="dialog" aria-modal="true" aria-labelledby="sign-out-title" className="w-80 rounded-lg bg-(--theme-card) p-4 shadow-xl">
            <h2 id="sign-out-title" className="text-sm font-semibold">
              {ts("confirm_sign_out_title", "Confirm sign out")}
            </h2>
            <p className="mt-2 text-xs opacity-80">
              {ts(
                "confirm_sign_out_message",
                "Are you sure you want to sign out? All open windows will be closed and you will need to sign in again to use the application.",
              )}
            </p>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" className="rounded-full px-3 py-1 text-xs" disabled={signingOut} onClick={() => setConfirmOpen(false)}>
                {ts("cancel", "Cancel")}
              </button>
              <button
                type="button"
                className={cn("ink-fixed rounded-full bg-red-600 px-3 py-1 text-xs font-medium text-white disabled:opacity-60")}
                disabled={signingOut}
                onClick={() => void confirmSignOut()}
              >
                {ts("confirm_logout_button", "Sign out")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
