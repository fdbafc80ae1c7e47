import { AlertCircle, Check, ChevronLeft, ChevronRight, CircleHelp, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { isRtlLanguage, useTranslation } from "../../../i18n";
import { permissionsApi, type MicrophoneStatus } from "../../../lib/api/permissionsApi";
import { trackEvent } from "../../../lib/analytics";
import { GUIDE_VIDEO_URL } from "../../../lib/buildSettings";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { grantsComplete, type PermissionsState } from "../../../hooks/usePermissionStatus";
import { KiruBrand } from "../../ui/branding";
import { Button } from "../../ui/Button";

// The permissions step: one row per grant this platform asks for, restart
// advice when grants arrive after being missing, and a help dialog.

export const COMPLETE_DELAY_MS = 500;
export const SETTINGS_REFRESH_MS = 600;
export const MICROPHONE_REFRESH_MS = 800;

type Target = "screen" | "microphone" | "accessibility";
type Tone = "info" | "success" | "error";
interface StatusMessage {
  target: Target;
  tone: Tone;
  text: string;
}

export interface PermissionRowProps {
  title: string;
  description: string;
  cta: string;
  onClick: () => void;
  isGranted: boolean;
  busy?: boolean;
  busyLabel?: string;
  statusText?: string | null;
  statusTone?: Tone;
  testId?: string;
}

const TONE_CLASS: Record<Tone, string> = { success: "text-green-600", error: "text-red-600", info: "text-gray-500" };

export function PermissionRow({ title, description, cta, onClick, isGranted, busy = false, busyLabel, statusText, statusTone = "info", testId }: PermissionRowProps) {
  const label = isGranted ? "✓ Granted" : busy ? (busyLabel ?? "Working...") : cta;
  return (
    <div className="ink-fixed grid grid-cols-[1fr_200px] items-center gap-4 rounded-xl border border-black/10 bg-white p-4" data-testid={testId}>
      <div className="min-w-0">
        <div className="flex items-center gap-2">
          <h3 className="text-sm font-semibold text-black">{title}</h3>
          {isGranted && <Check className="size-4 text-green-600" aria-hidden />}
        </div>
        <p className="text-xs text-gray-600">{description}</p>
        {statusText && (
          <p className={cn("mt-1 text-xs", TONE_CLASS[statusTone])} role="status">
            {statusText}
          </p>
        )}
      </div>
      <Button
        variant="outline"
        className={cn("w-full text-black", isGranted && "text-green-600")}
        disabled={isGranted || busy}
        onClick={onClick}
      >
        {label}
      </Button>
    </div>
  );
}

export interface PermissionComponentProps {
  permissions: PermissionsState;
  loading: boolean;
  refresh: () => Promise<void>;
  canContinue: boolean;
  checkError?: boolean;
  onPermissionsGranted: () => void;
}

function microphoneDeviceMessage(status: MicrophoneStatus | undefined, tc: (k: string, d: string) => string): string | null {
  if (status === "device-not-found") return tc("microphone_not_found", "No microphone detected. Connect a microphone, then retry.");
  if (status === "device-unavailable") return tc("microphone_unavailable", "Microphone detected but unavailable. Close any app using it, then retry.");
  return null;
}

export function PermissionComponent({ permissions, loading, refresh, canContinue, checkError = false, onPermissionsGranted }: PermissionComponentProps) {
  const { tc, language } = useTranslation();
  const [sawMissing, setSawMissing] = useState(false);
  const [showRestartPrompt, setShowRestartPrompt] = useState(false);
  const [readyToComplete, setReadyToComplete] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [videoFailed, setVideoFailed] = useState(false);
  const [busyTarget, setBusyTarget] = useState<Target | null>(null);
  const [openedSettings, setOpenedSettings] = useState(false);
  const [statusMessage, setStatusMessage] = useState<StatusMessage | null>(null);
  const alive = useRef(true);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const isMac = permissions.platform === "darwin";
  // Linux has no lists to explain; until a check has answered nothing is known.
  const showHelp = permissions.platform !== undefined && permissions.platform !== "linux";
  const allGranted = checkError ? false : isMac ? grantsComplete(permissions) : canContinue;

  const later = useCallback((fn: () => void, ms: number) => {
    timers.current.push(setTimeout(() => alive.current && fn(), ms));
  }, []);

  useEffect(() => {
    alive.current = true;
    trackEvent("permissions.onboarding.viewed");
    return () => {
      alive.current = false;
      timers.current.forEach(clearTimeout);
      timers.current = [];
    };
  }, []);

  // Completion rules.
  useEffect(() => {
    if (!loading && !allGranted) {
      setSawMissing(true);
      setReadyToComplete(false);
      return;
    }
    if (allGranted && !readyToComplete && !showRestartPrompt) {
      if (!sawMissing || !isMac) setReadyToComplete(true);
      else setShowRestartPrompt(true);
    }
  }, [loading, allGranted, sawMissing, isMac, readyToComplete, showRestartPrompt]);

  const completing = allGranted && readyToComplete;
  useEffect(() => {
    if (!completing) return;
    trackEvent("permissions.onboarding.completed", { restarted: showRestartPrompt });
    const timer = setTimeout(() => onPermissionsGranted(), COMPLETE_DELAY_MS);
    return () => clearTimeout(timer);
    // The step finishes once; the callback's identity does not restart the timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [completing]);

  // A return to the window checks again at once.
  useEffect(() => {
    const onFocus = () => void refresh();
    const onVisibility = () => {
      if (document.visibilityState !== "hidden") void refresh();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [refresh]);

  const openPane = async (target: "screen" | "accessibility") => {
    setOpenedSettings(true);
    setBusyTarget(target);
    setStatusMessage({ target, tone: "info", text: "Opening System Settings..." });
    trackEvent("permissions.open_settings", { target });
    try {
      if (target === "screen") await permissionsApi.requestScreenCapture();
      await permissionsApi.openSettings(target);
      if (!alive.current) return;
      setStatusMessage({ target, tone: "success", text: "Settings opened. Enable permission, then come back." });
      later(() => void refresh(), SETTINGS_REFRESH_MS);
    } catch (error) {
      logger.error(`❌ ${target} settings error:`, { error: String(error) });
      if (alive.current) setStatusMessage({ target, tone: "error", text: "Could not open System Settings. Please try again." });
    } finally {
      if (alive.current) setBusyTarget(null);
    }
  };

  const requestMicrophone = async () => {
    const target = "microphone";
    setBusyTarget(target);
    setStatusMessage({ target, tone: "info", text: "Requesting microphone access..." });
    try {
      trackEvent("permissions.request_microphone");
      logger.info("🎤 Requesting microphone permission (getUserMedia)");
      const result = await permissionsApi.requestMicrophone();
      logger.info("🎤 microphone request result:", { granted: result?.granted ?? false, reason: result?.reason ?? null });
      if (!alive.current) return;
      if (!result?.granted) {
        const reason = result?.reason ?? "unknown";
        trackEvent("permissions.microphone_request_failed", { reason });
        if (reason === "device-not-found" || reason === "device-unavailable") {
          setStatusMessage({ target, tone: "error", text: microphoneDeviceMessage(reason, tc) ?? "" });
          return;
        }
        logger.info("🎤 getUserMedia did not grant — opening System Settings for microphone");
        try {
          await permissionsApi.openSettings("microphone");
          if (alive.current) setStatusMessage({ target, tone: "info", text: "System Settings opened for microphone access." });
        } catch (error) {
          logger.error("❌ error opening microphone settings fallback:", { error: String(error) });
          // On Linux a refused microphone with no settings program to open
          // means no sound server answered or it has no input: "try again"
          // alone would only repeat the failure, so say what to start.
          const text =
            permissions.platform === "linux"
              ? tc("permissions_microphone_linux_hint", "Kiru could not reach a microphone. Start PipeWire or PulseAudio, connect a microphone, then press Refresh status.")
              : "Could not open microphone settings. Please try again.";
          if (alive.current) setStatusMessage({ target, tone: "error", text });
        }
      } else {
        setStatusMessage({ target, tone: "success", text: "Microphone request sent successfully." });
      }
      later(() => void refresh(), MICROPHONE_REFRESH_MS);
    } catch (error) {
      logger.error("❌ microphone settings error:", { error: String(error) });
      if (alive.current) setStatusMessage({ target, tone: "error", text: "Microphone request failed. Please try again." });
    } finally {
      if (alive.current) setBusyTarget(null);
    }
  };

  const pressRefresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      await refresh();
    } finally {
      if (alive.current) setRefreshing(false);
    }
  };

  const restart = async () => {
    if (restarting) return;
    setRestarting(true);
    try {
      await permissionsApi.restart();
    } catch (error) {
      logger.error("❌ Failed to restart app after permissions:", { error: String(error) });
      if (alive.current) setRestarting(false);
    }
  };

  const continueWithoutRestart = () => {
    setShowRestartPrompt(false);
    setReadyToComplete(true);
  };

  if (completing) {
    return (
      <div className="flex h-full w-full items-center justify-center bg-[#f5f5f5]" data-testid="permissions-complete">
        <KiruBrand color="black" forceLogoAnimation />
      </div>
    );
  }

  const lineFor = (target: Target) => (statusMessage?.target === target ? statusMessage : null);
  const micStatus = permissions.microphone;
  const micGranted = micStatus === "granted";
  const micLine = micGranted ? null : lineFor("microphone");
  const micDevice = microphoneDeviceMessage(micStatus, tc);
  const micCta =
    micStatus === "device-not-found"
      ? tc("microphone_retry_detection", "Retry detection")
      : micStatus === "device-unavailable"
        ? tc("microphone_retry", "Retry microphone")
        : tc("permissions_microphone_cta", "Allow Microphone");
  const screenLine = lineFor("screen");
  const accessibilityLine = lineFor("accessibility");
  const Chevron = isRtlLanguage(language) ? ChevronLeft : ChevronRight;

  return (
    <div className="onboarding-solid-window flex h-full w-full flex-col items-center gap-4 overflow-y-auto bg-[#f5f5f5] p-6 text-black" data-testid="permissions-view" data-platform={permissions.platform ?? ""}>
      {checkError && (
        <p role="alert" className="flex items-center gap-2 text-sm text-red-600">
          <AlertCircle className="size-4" aria-hidden />
          {tc("permissions_check_failed", "Unable to verify permissions. Try Refresh again.")}
        </p>
      )}
      <KiruBrand color="black" forceLogoAnimation />
      <p className="text-base">{tc("permissions_setup_ready", "Let's get your setup ready.")}</p>
      <Button variant="outline" className="min-w-[150px]" disabled={loading || refreshing} onClick={() => void pressRefresh()}>
        <RefreshCw className={cn(refreshing && "animate-spin")} aria-hidden />
        {refreshing ? tc("permissions_refreshing", "Refreshing...") : tc("permissions_refresh_status", "Refresh status")}
      </Button>
      <div className="flex w-full max-w-2xl flex-col gap-3">
        {isMac && (
          <PermissionRow
            testId="permission-row-screen"
            title={tc("permissions_screen_recording_title", "Screen Recording Permission")}
            description={tc("permissions_screen_recording_description", "Kiru needs to capture your screen and system audio.")}
            cta={tc("permissions_screen_recording_cta", "Allow Screen Recording")}
            onClick={() => void openPane("screen")}
            isGranted={permissions.screen === "granted"}
            busy={busyTarget === "screen"}
            busyLabel={tc("permissions_opening", "Opening...")}
            statusText={screenLine?.text}
            statusTone={screenLine?.tone}
          />
        )}
        <PermissionRow
          testId="permission-row-microphone"
          title={tc("permissions_microphone_title", "Microphone Permission")}
          description={tc("microphone_connected_required", "A microphone must be connected and enabled to continue.")}
          cta={micCta}
          onClick={() => void requestMicrophone()}
          isGranted={micGranted}
          busy={busyTarget === "microphone"}
          busyLabel={tc("permissions_requesting", "Requesting...")}
          statusText={micLine ? micLine.text : micDevice}
          statusTone={micLine ? micLine.tone : micDevice ? "error" : "info"}
        />
        {isMac && (
          <PermissionRow
            testId="permission-row-accessibility"
            title={tc("permissions_accessibility_title", "Accessibility Permission")}
            description={tc("permissions_accessibility_description", "Allows precise mouse tracking and global shortcuts while recording.")}
            cta={tc("permissions_accessibility_cta", "Allow Accessibility")}
            onClick={() => void openPane("accessibility")}
            isGranted={permissions.accessibility === "granted"}
            busy={busyTarget === "accessibility"}
            busyLabel={tc("permissions_opening", "Opening...")}
            statusText={accessibilityLine?.text}
            statusTone={accessibilityLine?.tone}
          />
        )}
        {showHelp && (
          <Button
            variant="outline"
            className="w-full justify-between text-black"
            onClick={() => {
              trackEvent("permissions.help_modal.opened");
              setHelpOpen(true);
            }}
          >
            <span className="flex items-center gap-2">
              <CircleHelp aria-hidden />
              {tc("permissions_not_listed", "Don't see Kiru in the list?")}
            </span>
            <Chevron aria-hidden />
          </Button>
        )}
      </div>
      {showRestartPrompt && (
        <Notice testId="permissions-restart-prompt">
          <p>{tc("permissions_restart_recommended", "Permissions complete. Restarting now is recommended to ensure all system changes are fully applied.")}</p>
          <div className="flex gap-2">
            <Button variant="active" disabled={restarting} onClick={() => void restart()}>
              {restarting ? tc("permissions_restarting", "Restarting...") : tc("permissions_restart_now", "Restart now")}
            </Button>
            <Button variant="outline" disabled={restarting} onClick={continueWithoutRestart}>
              {tc("permissions_continue_without_restart", "Continue without restart")}
            </Button>
          </div>
        </Notice>
      )}
      {isMac && openedSettings && !allGranted && !showRestartPrompt && (
        <Notice testId="permissions-restart-hint">
          <p>{tc("permissions_restart_hint", "Already enabled this in System Settings? macOS sometimes needs the app to restart before it notices.")}</p>
          <Button variant="outline" disabled={restarting} onClick={() => void restart()}>
            {restarting ? tc("permissions_restarting", "Restarting...") : tc("permissions_restart_now", "Restart now")}
          </Button>
        </Notice>
      )}
      {helpOpen && showHelp && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70" role="dialog" aria-modal="true">
          <div className="ink-fixed flex max-w-3xl flex-col gap-3 rounded-xl bg-white p-5 text-black">
            <div className="flex items-center justify-between">
              <h2 className="text-base font-semibold">{tc("permissions_help_modal_title", "How to add Kiru to permissions")}</h2>
              <Button variant="outline" onClick={() => setHelpOpen(false)}>
                {tc("close", "Close")}
              </Button>
            </div>
            {isMac ? (
              <>
                <p className="text-sm">
                  {tc("permissions_help_instructions_prefix", "In System Settings, click")} <b>+</b>, {tc("permissions_help_instructions_open", "open")}{" "}
                  <b>Applications</b>, {tc("permissions_help_instructions_choose", "then choose")} <b>Kiru.app</b>.
                </p>
                {videoFailed ? (
                  <p className="text-sm">
                    {tc("permissions_help_video_unavailable", "Video unavailable for now. URL: {{url}}").replace("{{url}}", "")}
                    <code>{GUIDE_VIDEO_URL}</code>
                  </p>
                ) : (
                  <video
                    src={GUIDE_VIDEO_URL}
                    autoPlay
                    muted
                    loop
                    playsInline
                    controls
                    className="h-[55vh] max-h-[720px] min-h-[360px]"
                    onError={() => setVideoFailed(true)}
                  />
                )}
              </>
            ) : (
              <p className="text-sm">{tc("permissions_help_windows_instructions", "")}</p>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

function Notice({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className="ink-fixed flex w-full max-w-2xl flex-col gap-3 rounded-xl border border-black/10 bg-white p-4 text-sm" data-testid={testId}>
      {children}
    </div>
  );
}
