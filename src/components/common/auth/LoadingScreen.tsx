import { Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useAuthState } from "../../../hooks/useAuthState";
import { usePermissionStatus } from "../../../hooks/usePermissionStatus";
import type { OnboardingStep } from "../../../hooks/useOnboardingWindow";
import { settingsApi, type AppSettings } from "../../../lib/api/settingsApi";
import { trackEvent } from "../../../lib/analytics";
import { listenEvent, type UnlistenFn } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { preloadableView } from "../preloadableView";

// The onboarding flow of the main window: the tutorial on first use, then
// sign-in, the privacy permissions and the update check, each only when
// needed. It decides the steps; the frame moves and sizes the main window
// and opens and closes the step windows as the steps are reported.

// Only a first start (or a restart of the tutorial) needs it: its own chunk,
// loaded once the first check has chosen it and before the step is entered,
// so the tutorial is drawn at once, never as a suspended placeholder that
// React would reveal some 300 ms later.
const Tutorial = preloadableView(() => import("../../Tutorial/Tutorial"), (m) => m.Tutorial);

export type { OnboardingStep };

export const ONBOARDING_PERMISSION_POLL_MS = 1500;
export const UPDATE_STEP_GUARD_MS = 8000;

export interface LoadingScreenProps {
  /** Called with each step after it has been entered, "loading" included. */
  onStepChange: (step: OnboardingStep) => void;
}

/** Listens to a global event while mounted; a listener that arrives after tear-down is dropped at once. */
function useGlobalEvent(active: boolean, event: string, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    let live = true;
    let stop: UnlistenFn | null = null;
    Promise.resolve()
      .then(() => listenEvent(event, () => live && latest.current()))
      .then(
        (unlisten) => {
          if (live) stop = unlisten;
          else unlisten();
        },
        (error: unknown) => logger.error(`❌ Failed to listen for ${event}`, { error: String(error) }),
      );
    return () => {
      live = false;
      stop?.();
    };
  }, [active, event]);
}

export function LoadingScreen({ onStepChange }: LoadingScreenProps) {
  const [step, setStep] = useState<OnboardingStep>("loading");
  const firstRun = useRef(false);
  const updateFound = useRef(false);
  const auth = useAuthState();
  const grants = usePermissionStatus(step === "permissions", ONBOARDING_PERMISSION_POLL_MS);
  const latest = useRef({ auth, grants });
  latest.current = { auth, grants };
  const reported = useRef(onStepChange);
  reported.current = onStepChange;
  // The first check's settings, asked for as the flow mounts, beside the
  // sign-in and grant states rather than after them; a later check (after
  // the tutorial) reads them anew.
  const firstSettings = useRef<Promise<AppSettings> | null>(null);
  useEffect(() => {
    const reading = Promise.resolve().then(() => settingsApi.getSettings());
    reading.catch(() => {}); // answered where it is used
    firstSettings.current = reading;
  }, []);

  useEffect(() => {
    if (step === "tutorial") firstRun.current = true;
    if (step === "tutorial" || step === "auth" || step === "permissions" || step === "update") {
      trackEvent("onboarding.step_reached", { step });
    }
    if (step === "done") trackEvent("onboarding.completed", { firstRun: firstRun.current });
    reported.current(step);
  }, [step]);

  // The first real step, once both the sign-in and the grant states have answered.
  useEffect(() => {
    if (step !== "loading" || auth.isLoading || grants.loading) return;
    let live = true;
    const early = firstSettings.current;
    firstSettings.current = null;
    (early ?? Promise.resolve().then(() => settingsApi.getSettings()))
      .then(
        (settings) => {
          if (!live) return;
          const { auth: a, grants: g } = latest.current;
          if (settings?.hasSeenTutorial !== true) void Tutorial.preload().then(() => live && setStep("tutorial"));
          else if (!a.isAuthenticated) setStep("auth");
          else if (!g.canContinue) setStep("permissions");
          else setStep("update");
        },
        (error: unknown) => {
          if (!live) return;
          logger.error("❌ Failed to read settings for onboarding", { error: String(error) });
          setStep("update");
        },
      );
    return () => {
      live = false;
    };
  }, [step, auth.isLoading, grants.loading]);

  const finishTutorial = useCallback(async () => {
    try {
      const settings = await settingsApi.getSettings();
      await settingsApi.saveSettings({ ...settings, hasSeenTutorial: true });
    } catch (error) {
      logger.error("❌ Failed to save tutorial progress", { error: String(error) });
    }
    const { auth: a, grants: g } = latest.current;
    if (a.isLoading) return setStep("loading");
    if (!a.isAuthenticated) {
      logger.info("✅ Tutorial complete, showing sign-in");
      return setStep("auth");
    }
    if (g.loading) return setStep("loading");
    if (!g.canContinue) {
      logger.info("✅ Tutorial complete, showing permissions");
      return setStep("permissions");
    }
    logger.info("✅ Tutorial complete, checking for updates");
    setStep("update");
  }, []);

  // Sign-in is done in its own window; the flow only watches its own state.
  useEffect(() => {
    if (step !== "auth" || !auth.isAuthenticated || grants.loading) return;
    logger.info("[LoadingScreen] ✅ Auth resolved while on auth step, continuing");
    setStep(grants.canContinue ? "update" : "permissions");
  }, [step, auth.isAuthenticated, grants.loading, grants.canContinue]);

  useGlobalEvent(step === "permissions", "permissions:onboarding-complete", () => setStep("update"));

  useEffect(() => {
    if (step !== "update") return;
    updateFound.current = false;
    const guard = setTimeout(() => {
      if (updateFound.current) return;
      console.warn("[LoadingScreen] ⏱️ Update check timed out, continuing to app");
      setStep("done");
    }, UPDATE_STEP_GUARD_MS);
    return () => clearTimeout(guard);
  }, [step]);
  useGlobalEvent(step === "update", "update:found", () => {
    updateFound.current = true;
  });
  useGlobalEvent(step === "update", "update:onboarding-complete", () => setStep("done"));

  if (step !== "tutorial") return null;
  return (
    <Suspense fallback={null}>
      <Tutorial.View isVisible onComplete={() => void finishTutorial()} onSkip={() => void finishTutorial()} />
    </Suspense>
  );
}
