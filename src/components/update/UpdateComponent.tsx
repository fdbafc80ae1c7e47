import { AlertCircle, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useToastHelpers } from "../../contexts/ToastContext";
import { useTranslation } from "../../i18n";
import { withTimeout } from "../../lib/api/authApi";
import { clampPercent, updateApi } from "../../lib/api/updateApi";
import type { UnlistenFn } from "../../lib/ipc";
import { logger } from "../../lib/logger";
import { cn } from "../../lib/utils";
import { KiruBrand } from "../ui/branding";
import { Button } from "../ui/Button";

// The update step: checks once, once its window is open, stays hidden when
// there is nothing to install, else offers the update until it restarts the
// application.

export const UPDATE_CHECK_LIMIT_MS = 7000;

const NO_SPACE = /no space left on device|not enough space on the disk/i;

/** The failure line of an installation: the disk-space text when the error says so. */
export function installFailureText(error: unknown, t: (ns: string, key: string, fallback: string) => string): string {
  const text = error instanceof Error ? error.message : String(error);
  return NO_SPACE.test(text)
    ? t("errors", "update_failed_no_space", "Not enough disk space to install the update. Free up some space and try again.")
    : t("update_prompt", "failed_retry", "The update failed. Please try again.");
}

export interface UpdateCardProps {
  title: string;
  description: string;
  cta: string;
  onClick: () => void;
  variant?: "default" | "urgent";
  isLoading?: boolean;
}

export function UpdateCard({ title, description, cta, onClick, variant = "default", isLoading = false }: UpdateCardProps) {
  return (
    <div className="ink-fixed flex h-[200px] flex-col justify-between rounded-xl border border-black/10 bg-white p-5 text-black" data-testid="update-card">
      <div>
        <h2 className="text-lg font-semibold">{title}</h2>
        <p className="text-sm text-gray-600" data-testid="update-description">
          {description}
        </p>
      </div>
      <Button
        variant={variant === "urgent" ? "active" : "secondary"}
        className={cn("w-full", variant === "urgent" && "bg-[#dcdcdc] text-black")}
        disabled={isLoading}
        onClick={onClick}
      >
        {isLoading && <Loader2 className="animate-spin" aria-hidden />}
        {cta}
      </Button>
    </div>
  );
}

export interface UpdatePromptComponentProps {
  version: string;
  downloading?: boolean;
  downloadProgress?: number;
  installing?: boolean;
  error?: string | null;
  onInstallNow: () => void;
  releaseNotes?: string | null;
}

export function UpdatePromptComponent({
  version,
  downloading = false,
  downloadProgress = 0,
  installing = false,
  error,
  onInstallNow,
  releaseNotes,
}: UpdatePromptComponentProps) {
  const { t } = useTranslation();
  const tu = (key: string, english: string) => t("update_prompt", key, english);
  const percent = Math.round(downloadProgress);
  const description = installing
    ? tu("installing_description", "Download complete. Installing the update; Kiru will restart automatically.")
    : downloading
      ? tu("downloading_description", "Downloading... {{progress}}%").replace("{{progress}}", String(percent))
      : tu("available_description", "A new update is ready to install. Improve performance, security, and features.");
  const cta = installing
    ? tu("installing_label", "Installing…")
    : downloading
      ? tu("downloading_cta", "Downloading...")
      : tu("download_update", "Download update");
  return (
    <div className="onboarding-solid-window flex h-full flex-col gap-4 overflow-y-auto py-6" data-testid="update-prompt">
      <div className="flex flex-col items-center gap-2">
        <KiruBrand color="black" forceLogoAnimation />
        <p className="text-sm text-gray-700">{tu("subtitle", "A new version is ready for you.")}</p>
      </div>
      <UpdateCard
        title={tu("available_title", "Kiru v{{version}} available").replace("{{version}}", version)}
        description={description}
        cta={cta}
        onClick={onInstallNow}
        variant={downloading ? "default" : "urgent"}
        isLoading={downloading || installing}
      />
      {downloading && (
        <div className="ink-fixed rounded-lg border border-black/10 bg-white p-3 text-black" data-testid="update-progress">
          <div className="flex justify-between text-xs">
            <span>{tu("downloading_bar_label", "Downloading update...")}</span>
            <span>{percent}%</span>
          </div>
          <div className="mt-2 h-2 overflow-hidden rounded bg-black/10">
            <div className="h-full bg-black transition-[width] duration-300 ease-out" style={{ width: `${clampPercent(downloadProgress)}%` }} />
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="flex items-center gap-2 text-sm text-red-600">
          <AlertCircle className="size-4" aria-hidden />
          {error}
        </p>
      )}
      {releaseNotes && !downloading && (
        <div className="ink-fixed rounded-lg border border-black/10 bg-white p-3 text-black" data-testid="update-notes">
          <h3 className="text-sm font-semibold">What's New</h3>
          <p className="line-clamp-3 text-xs whitespace-pre-line">{releaseNotes}</p>
        </div>
      )}
      {!downloading && (
        <p className="flex items-center gap-2 text-xs text-gray-600" data-testid="update-restart-notice">
          <AlertCircle className="size-3.5" aria-hidden />
          {tu("restart_notice", "Kiru will install the update and restart automatically.")}
        </p>
      )}
    </div>
  );
}

export interface UpdateComponentProps {
  onDecision: (found: boolean) => void;
  onUpdateSkipped: () => void;
  /**
   * Whether the step has begun: a window built ahead mounts the step before
   * it is opened, and the check waits for this. Open unless told otherwise.
   */
  opened?: boolean;
}

interface UpdateInfo {
  version: string;
  releaseNotes: string | null;
}

export function UpdateComponent({ onDecision, onUpdateSkipped, opened = true }: UpdateComponentProps) {
  const { t } = useTranslation();
  const toast = useToastHelpers();
  const [phase, setPhase] = useState<"checking" | "prompt" | null>("checking");
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const installRequested = useRef(false);
  const mounted = useRef(true);
  const unlisteners = useRef<UnlistenFn[]>([]);
  const listenerSetup = useRef<Promise<void>>(Promise.resolve());
  const callbacks = useRef({ onDecision, onUpdateSkipped });
  callbacks.current = { onDecision, onUpdateSkipped };

  const setUpListeners = useCallback((): Promise<void> => {
    const keep = (unlisten: UnlistenFn) => {
      if (mounted.current) unlisteners.current.push(unlisten);
      else unlisten();
    };
    return (async () => {
      try {
        keep(
          await updateApi.onProgress((percent) => {
            if (!mounted.current || !installRequested.current) return;
            logger.info("📥 Download progress:", { percent });
            setDownloading(true);
            setProgress(clampPercent(percent));
          }),
        );
        keep(
          await updateApi.onReady(() => {
            if (!mounted.current || !installRequested.current) return;
            setInstalling(true);
            setProgress(100);
          }),
        );
      } catch (failure) {
        for (const unlisten of unlisteners.current.splice(0)) unlisten();
        throw failure;
      }
    })();
  }, []);

  useEffect(() => {
    mounted.current = true;
    const setup = setUpListeners();
    setup.catch(() => {});
    listenerSetup.current = setup;
    // One list for the page's life, filled by later installs too: emptied here.
    const listeners = unlisteners.current;
    return () => {
      mounted.current = false;
      for (const unlisten of listeners.splice(0)) unlisten();
    };
  }, [setUpListeners]);

  useEffect(() => {
    if (!opened) return;
    const noUpdate = () => {
      setUpdateInfo(null);
      setPhase(null);
      callbacks.current.onDecision(false);
      callbacks.current.onUpdateSkipped();
    };
    logger.info("🔍 Starting update check...");
    withTimeout(Promise.resolve().then(() => updateApi.checkForUpdate()), UPDATE_CHECK_LIMIT_MS).then(
      (answer) => {
        if (!mounted.current) return;
        if (answer?.available === true && typeof answer.version === "string" && answer.version !== "") {
          logger.info("🔔 Update available:", { version: answer.version });
          setUpdateInfo({ version: answer.version, releaseNotes: answer.body ?? null });
          setPhase("prompt");
          callbacks.current.onDecision(true);
        } else {
          logger.info("✅ No update available, continuing...");
          noUpdate();
        }
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        logger.error("❌ Failed to check for updates:", { error: String(failure) });
        noUpdate();
      },
    );
  }, [opened]);

  const onInstallNow = async () => {
    if (installRequested.current) return;
    installRequested.current = true;
    logger.info("⬇️ Starting update download + install...");
    setError(null);
    setDownloading(true);
    setInstalling(false);
    setProgress(0);
    try {
      try {
        await listenerSetup.current;
      } catch {
        const again = setUpListeners();
        listenerSetup.current = again;
        await again;
      }
      if (!mounted.current) return;
      await updateApi.installUpdate();
      logger.info("🔄 installUpdate requested; waiting for app restart");
    } catch (failure) {
      if (!mounted.current) return;
      logger.error("❌ Failed to install update:", { error: String(failure) });
      setInstalling(false);
      setDownloading(false);
      installRequested.current = false;
      const text = installFailureText(failure, t);
      setError(text);
      toast.error(text);
    }
  };

  if (phase !== "prompt" || !updateInfo) return null;
  return (
    <div className="flex h-full w-full justify-center bg-[#f5f5f5]">
      <div className="w-full max-w-md px-4">
        <UpdatePromptComponent
          version={updateInfo.version}
          downloading={downloading}
          downloadProgress={progress}
          installing={installing}
          error={error}
          onInstallNow={() => void onInstallNow()}
          releaseNotes={updateInfo.releaseNotes}
        />
      </div>
    </div>
  );
}
