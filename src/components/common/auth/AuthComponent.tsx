import { useEffect, useRef, useState } from "react";
import { useAuthState } from "../../../hooks/useAuthState";
import { useTranslation } from "../../../i18n";
import { authApi, withTimeout } from "../../../lib/api/authApi";
import { trackEvent } from "../../../lib/analytics";
import { signInErrorMessage } from "../../../lib/errors";
import { logger } from "../../../lib/logger";
import { KiruLogo } from "../../ui/branding";

// The sign-in view of the "auth" window: one button that sends the user to
// the browser, and the waiting, retry and error states around it. It never
// closes its window: the onboarding flow does that once it sees the session.

export const SIGN_IN_OPEN_LIMIT_MS = 10_000;
export const RETRY_AFTER_MS = 8_000;
export const WAIT_LIMIT_MS = 30_000;

export function AuthComponent() {
  const { t } = useTranslation();
  const tf = (key: string, english: string) => t("auth_flow", key, english);
  const auth = useAuthState();
  const [waiting, setWaiting] = useState(false);
  const [showRetry, setShowRetry] = useState(false);
  const [openFailed, setOpenFailed] = useState(false);
  const pressing = useRef(false);
  const alive = useRef(true);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const clearTimers = () => {
    timers.current.forEach(clearTimeout);
    timers.current = [];
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimers();
    };
  }, []);

  const press = async () => {
    if (pressing.current) return;
    pressing.current = true;
    setOpenFailed(false);
    setWaiting(true);
    setShowRetry(false);
    clearTimers();
    timers.current = [
      setTimeout(() => setShowRetry(true), RETRY_AFTER_MS),
      setTimeout(() => {
        setWaiting(false);
        setShowRetry(false);
      }, WAIT_LIMIT_MS),
    ];
    trackEvent("auth.sign_in_clicked");
    try {
      await withTimeout(authApi.signIn(), SIGN_IN_OPEN_LIMIT_MS);
    } catch (error) {
      logger.error("❌ Failed to open sign-in page", {}, error);
      trackEvent("auth.sign_in_failed", { stage: "open_browser" });
      if (alive.current) {
        clearTimers();
        setOpenFailed(true);
        setWaiting(false);
        setShowRetry(false);
      }
    } finally {
      pressing.current = false;
    }
  };

  const alert = openFailed
    ? tf("open_failed", "Could not open the browser. Try again.")
    : auth.error !== null
      ? signInErrorMessage(auth.error, tf)
      : null;

  return (
    <div className="flex h-screen w-full flex-col items-center justify-center gap-4 p-6 text-center">
      <KiruLogo size={56} color="currentColor" />
      <h1 className="text-lg font-semibold">{tf("title", "Sign in to continue")}</h1>
      {alert !== null && (
        <div role="alert" className="max-w-sm rounded-md border border-red-400/40 bg-red-500/10 px-3 py-2 text-sm">
          {alert}
        </div>
      )}
      <button
        type="button"
        className="rounded-full bg-(--primary) px-6 py-2 text-sm font-medium text-(--primary-foreground) disabled:opacity-60"
        disabled={waiting}
        onClick={() => void press()}
      >
        {waiting ? tf("waiting", "Waiting for browser…") : tf("sign_in", "Sign in")}
      </button>
      {waiting && <p className="max-w-sm text-xs opacity-70">{tf("browser_hint", "Finish signing in in your browser, then return to Kiru.")}</p>}
      {showRetry && (
        <button type="button" className="text-xs underline opacity-80" onClick={() => void press()}>
          {tf("retry", "Try again")}
        </button>
      )}
    </div>
  );
}
