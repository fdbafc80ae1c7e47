import { useCallback, useEffect, useRef, useState } from "react";
import { useToastHelpers } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { permissionsApi, screenApi, type CaptureMonitor, type FrameSummary, type ScreenWatchStatus } from "../../../lib/api/screenApi";
import { windowApi } from "../../../lib/api/windowApi";
import type { UnlistenFn } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";

// The screen the Ask window's questions may carry: the monitor chosen, the
// watch that follows it, and the frame taken for the last question. A
// generation number drops the answers of actions started before a reset
// (the window hidden, a new conversation).

export const STATUS_POLL_MS = 1000;
export const CHAT_FRAME_MAX_AGE_MS = 1500;
export const ATTENTION_MS = 1600;
export const PERMISSION_TOAST_MS = 9000;
export const SCREEN_PERMISSION_REQUIRED = "Screen permission required";

const INACTIVE: ScreenWatchStatus = { active: false, frames: [], manualFrame: null, error: null };

export interface ScreenCapture {
  image: string;
  capturedAt: number;
}

class Abandoned extends Error {}

const sameFrame = (a: FrameSummary | null, b: FrameSummary | null) => a === b || (a !== null && b !== null && a.id === b.id && a.capturedAt === b.capturedAt);

/** Whether two watch statuses say the same; the poll then keeps the one it has, so an idle view is not drawn again every second. */
export function sameWatchStatus(a: ScreenWatchStatus, b: ScreenWatchStatus): boolean {
  return (
    a.active === b.active &&
    a.error === b.error &&
    sameFrame(a.manualFrame ?? null, b.manualFrame ?? null) &&
    Array.isArray(a.frames) &&
    Array.isArray(b.frames) &&
    a.frames.length === b.frames.length &&
    a.frames.every((frame, i) => sameFrame(frame, b.frames[i]))
  );
}

export function useAskScreenReference() {
  const { t } = useTranslation();
  const toast = useToastHelpers();
  const [status, setStatus] = useState<ScreenWatchStatus>(INACTIVE);
  const [monitors, setMonitors] = useState<CaptureMonitor[]>([]);
  const [selectedMonitorId, setSelectedMonitorId] = useState<number | undefined>(undefined);
  const [attention, setAttention] = useState({ count: 0, active: false });
  const [manualReference, setManualReference] = useState<FrameSummary | null>(null);
  const [busy, setBusy] = useState(false);

  const generation = useRef(0);
  const selected = useRef<number | undefined>(undefined);
  const monitorList = useRef<CaptureMonitor[]>([]);
  const running = useRef(false);
  const attentionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const texts = useRef({ t, toast });
  texts.current = { t, toast };

  const select = useCallback((id: number | undefined) => {
    selected.current = id;
    setSelectedMonitorId(id);
  }, []);

  const takeMonitors = useCallback(
    (list: CaptureMonitor[]) => {
      monitorList.current = list;
      setMonitors(list);
      const keep = selected.current !== undefined && list.some((m) => m.id === selected.current);
      if (!keep) select(list.length === 1 ? list[0].id : selected.current);
    },
    [select],
  );

  const showError = useCallback((error: unknown) => {
    const { t: tr, toast: show } = texts.current;
    const message = tr("ask", "screen_unavailable", "Screen unavailable. Check screen-recording permission or choose a recent capture and retry.");
    if (error instanceof Error && error.message === SCREEN_PERMISSION_REQUIRED) {
      show.error(message, PERMISSION_TOAST_MS, {
        label: tr("ask", "open_settings", "Open Settings"),
        onClick: () => {
          void permissionsApi
            .requestScreenCaptureAccess()
            .catch(() => false)
            .then(() => permissionsApi.openSettingsPane("screen"))
            .catch((e: unknown) => logger.warn("Failed to open the screen-recording settings", { error: String(e) }));
        },
      });
      return;
    }
    show.error(message);
  }, []);

  const refreshMonitors = useCallback(
    async (silent: boolean) => {
      try {
        takeMonitors(await screenApi.listCaptureMonitors());
      } catch (error) {
        logger.warn("Failed to list capture monitors", { error: String(error) });
        if (!silent) showError(error);
      }
    },
    [showError, takeMonitors],
  );

  /** True when the user must pick a screen first; then the list is highlighted. */
  const monitorRequired = useCallback(() => {
    if (selected.current !== undefined || monitorList.current.length < 2) return false;
    setAttention((a) => ({ count: a.count + 1, active: true }));
    if (attentionTimer.current !== null) clearTimeout(attentionTimer.current);
    attentionTimer.current = setTimeout(() => setAttention((a) => ({ ...a, active: false })), ATTENTION_MS);
    texts.current.toast.warning(texts.current.t("ask", "choose_screen_first", "Choose a screen first."));
    return true;
  }, []);

  const ensurePermission = useCallback(async () => {
    let granted = false;
    try {
      granted = (await permissionsApi.getPermissionsStatus())?.screen === "granted";
    } catch (error) {
      logger.warn("Failed to read the screen permission", { error: String(error) });
    }
    if (granted) return;
    let allowed = false;
    try {
      allowed = (await permissionsApi.requestScreenCaptureAccess()) === true;
    } catch {
      allowed = false;
    }
    if (!allowed) throw new Error(SCREEN_PERMISSION_REQUIRED);
  }, []);

  /** One action at a time; its effects count only while the generation holds. */
  const runAction = useCallback(
    async <T>(action: (mine: number) => Promise<T>): Promise<T | null> => {
      if (running.current) return null;
      running.current = true;
      setBusy(true);
      const mine = generation.current;
      try {
        return await action(mine);
      } catch (error) {
        if (!(error instanceof Abandoned) && mine === generation.current) {
          logger.warn("Screen action failed", { error: String(error) });
          showError(error);
        }
        return null;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [showError],
  );

  const readStatus = useCallback(async (mine: number) => {
    const answer = await screenApi.screenWatchStatus();
    if (mine === generation.current) setStatus(answer);
  }, []);

  const toggleFollow = useCallback(
    () =>
      runAction(async (mine) => {
        setManualReference(null);
        if (status.active) {
          await screenApi.stopScreenWatch();
        } else {
          await refreshMonitors(true);
          if (monitorRequired()) throw new Abandoned();
          await ensurePermission();
          await screenApi.startScreenWatch(selected.current);
        }
        await readStatus(mine);
      }),
    [ensurePermission, monitorRequired, readStatus, refreshMonitors, runAction, status.active],
  );

  const captureForQuestion = useCallback(
    (): Promise<ScreenCapture | null> =>
      runAction(async (mine) => {
        await refreshMonitors(true);
        if (monitorRequired()) throw new Abandoned();
        await ensurePermission();
        const frame = await screenApi.captureChatFrame(selected.current, CHAT_FRAME_MAX_AGE_MS);
        const image = await screenApi.screenWatchImage(frame.id);
        await screenApi.startScreenWatch(selected.current);
        if (mine !== generation.current) return null;
        setStatus((s) => ({ ...s, active: true, error: null }));
        setManualReference(frame);
        return { image, capturedAt: frame.capturedAt };
      }),
    [ensurePermission, monitorRequired, refreshMonitors, runAction],
  );

  const reset = useCallback(() => {
    generation.current += 1;
    setManualReference(null);
    setStatus(INACTIVE);
  }, []);

  /** Resolves false when the watch could not be stopped (the error was shown). */
  const clear = useCallback(async (): Promise<boolean> => {
    reset();
    try {
      await screenApi.stopScreenWatch();
      return true;
    } catch (error) {
      logger.warn("Failed to stop the screen watch", { error: String(error) });
      showError(error);
      return false;
    }
  }, [reset, showError]);

  const chooseMonitor = useCallback(
    async (id: number) => {
      await clear();
      select(id);
    },
    [clear, select],
  );

  useEffect(() => {
    let alive = true;
    let polling = false;
    void refreshMonitors(true);
    const stop: Promise<UnlistenFn> = windowApi
      .onWindowVisibilityChanged((change) => {
        if (change?.window === "input" && change.visible === false) reset();
      })
      .catch(() => () => {});
    const poll = async () => {
      if (polling || !alive) return;
      polling = true;
      const mine = generation.current;
      try {
        const answer = await screenApi.screenWatchStatus();
        if (alive && mine === generation.current) setStatus((previous) => (sameWatchStatus(previous, answer) ? previous : answer));
      } catch {
        await screenApi.stopScreenWatch().catch(() => {});
        if (alive && mine === generation.current) setStatus({ ...INACTIVE, error: "status_failed" });
      } finally {
        polling = false;
      }
    };
    void poll();
    // A hidden Ask window has nothing to show the status in: its poll rests
    // (it is the window's only wake-up while idle) and asks at once on return.
    const pollWhileShown = () => {
      if (document.visibilityState !== "hidden") void poll();
    };
    const timer = setInterval(pollWhileShown, STATUS_POLL_MS);
    document.addEventListener("visibilitychange", pollWhileShown);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", pollWhileShown);
      if (attentionTimer.current !== null) clearTimeout(attentionTimer.current);
      void stop.then((unlisten) => unlisten());
      void screenApi.stopScreenWatch().catch(() => {});
    };
  }, [refreshMonitors, reset]);

  return {
    status,
    monitors,
    selectedMonitorId,
    attention,
    manualReference,
    busy,
    /** A question goes with a capture while the screen is followed or a frame was taken. */
    hasReference: status.active || manualReference !== null,
    refreshMonitors,
    toggleFollow,
    captureForQuestion,
    chooseMonitor,
    clear,
  };
}

export type AskScreenReference = ReturnType<typeof useAskScreenReference>;
