import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "../../i18n";
import { listenApi, type AudioCheckStatus } from "../../lib/api/listenApi";
import { permissionsApi } from "../../lib/api/permissionsApi";
import { logger } from "../../lib/logger";
import {
  openMicrophone,
  startCapture,
  TEST_MIC_CONSTRAINTS,
  windowCapturesMicrophone,
  type Capture,
} from "../features/listen/capture/micCapture";
import { pcmLevel } from "../features/listen/logic/pcm";
import { Popover, PopoverAnchor, PopoverContent, PopoverTrigger } from "../ui/Popover";
import { useControlRowAnchor } from "./controlRowAnchor";

// "Test audio": a short local check that sound arrives from the chosen source
// before a session, run by whichever side captures in a session (the core's
// own check, or the page's capture where the page records the microphone) so
// it tests exactly what a session would record. Nothing is sent anywhere and
// no quota is used.

export const AUDIO_CHECK_DURATION_MS = 15_000;
export const AUDIO_CHECK_POLL_MS = 150;
/** A level from which the test counts the sound as heard. */
export const AUDIO_CHECK_DETECT_LEVEL = 0.005;

const IDLE: AudioCheckStatus = { active: false, received: false, detected: false, level: 0, failed: false };

interface RunningCheck {
  id: string;
  /** The core runs the check; otherwise the page captures the microphone itself. */
  native: boolean;
  capture: Capture | null;
  cancelled: boolean;
  timer: ReturnType<typeof setInterval> | null;
  started: Promise<void>;
  polling: boolean;
}

function readStatus(reply: unknown): AudioCheckStatus {
  const r = (reply ?? {}) as Partial<Record<keyof AudioCheckStatus, unknown>>;
  const level = typeof r.level === "number" && Number.isFinite(r.level) ? Math.min(1, Math.max(0, r.level)) : 0;
  return { active: r.active === true, received: r.received === true, detected: r.detected === true, level, failed: r.failed === true };
}

/** The audio test's state for one source; `stop` is also the window's hook before a session starts. */
export function useAudioCheck(source: string, listening: boolean) {
  const [status, setStatus] = useState<AudioCheckStatus>(IDLE);
  const [starting, setStarting] = useState(false);
  const [attempted, setAttempted] = useState(false);
  const running = useRef<RunningCheck | null>(null);

  const stop = useCallback(async () => {
    const check = running.current;
    if (!check) return;
    check.cancelled = true;
    if (check.timer !== null) clearInterval(check.timer);
    check.timer = null;
    await check.started.catch(() => {});
    if (running.current === check) running.current = null;
    check.capture?.dispose();
    check.capture = null;
    try {
      if (check.native) await listenApi.stopAudioCheck(check.id);
    } catch (error) {
      setStatus((s) => ({ ...s, failed: true }));
      throw error;
    } finally {
      setStatus((s) => ({ ...s, active: false, level: 0 }));
    }
  }, []);

  const stopQuietly = useCallback(() => {
    void stop().catch((error: unknown) => logger.warn("Audio test did not stop", { error: String(error) }));
  }, [stop]);

  // A new source or a session starting or ending begins afresh.
  useEffect(() => {
    setStatus(IDLE);
    setAttempted(false);
    stopQuietly();
  }, [source, listening, stopQuietly]);
  useEffect(() => stopQuietly, [stopQuietly]);

  const start = useCallback(async () => {
    if (listening || running.current) return;
    const id = crypto.randomUUID();
    let settle: () => void = () => {};
    const native = !windowCapturesMicrophone(source);
    const check: RunningCheck = {
      id,
      native,
      capture: null,
      cancelled: false,
      timer: null,
      started: new Promise<void>((resolve) => (settle = resolve)),
      polling: false,
    };
    running.current = check;
    setAttempted(true);
    setStarting(true);
    setStatus(IDLE);
    try {
      if (source !== "system") {
        const access = await permissionsApi.requestMicrophone();
        if (!access.granted) throw new Error("microphone_access_failed");
      }
      if (check.cancelled) return;
      if (native) await listenApi.startAudioCheck(id, source);
      else {
        const stream = await openMicrophone(TEST_MIC_CONSTRAINTS);
        const capture = startCapture(stream, {
          onChunk: (pcm) => {
            if (check.cancelled) return;
            const level = pcmLevel(pcm);
            setStatus((s) => ({
              ...s,
              active: true,
              received: pcm.length > 0,
              level,
              detected: s.detected || level >= AUDIO_CHECK_DETECT_LEVEL,
            }));
          },
          // A capture that dies just stops delivering: the test ends at its deadline.
          onDeath: () => {},
        });
        // Held before waiting, so a stop meanwhile releases the microphone.
        check.capture = capture;
        if (!(await capture.ready)) throw new Error("microphone_capture_failed");
      }
      if (check.cancelled) return;
      setStatus((s) => ({ ...s, active: true }));
      const deadline = Date.now() + AUDIO_CHECK_DURATION_MS;
      check.timer = setInterval(() => {
        if (check.cancelled || check.polling) return;
        if (!native) {
          if (Date.now() >= deadline) stopQuietly();
          return;
        }
        check.polling = true;
        void listenApi
          .audioCheckStatus(id)
          .then((reply) => {
            if (check.cancelled) return;
            const next = readStatus(reply);
            setStatus(next);
            if (Date.now() >= deadline || !next.active) stopQuietly();
          })
          .catch((error: unknown) => {
            if (check.cancelled) return;
            logger.warn("Audio test status failed", { error: String(error) });
            setStatus((s) => ({ ...s, failed: true, active: false }));
            stopQuietly();
          })
          .finally(() => {
            check.polling = false;
          });
      }, AUDIO_CHECK_POLL_MS);
    } catch (error) {
      logger.warn("Audio test could not start", { error: String(error) });
      check.cancelled = true;
      setStatus((s) => ({ ...s, failed: true, active: false }));
      check.capture?.dispose();
      check.capture = null;
      if (native) void listenApi.stopAudioCheck(id).catch(() => {});
      if (running.current === check) running.current = null;
    } finally {
      settle();
      setStarting(false);
    }
  }, [listening, source, stopQuietly]);

  // One object per change: the listen window's controls skip their redraw while it holds.
  return useMemo(() => ({ status, starting, attempted, start, stop, stopQuietly }), [status, starting, attempted, start, stop, stopQuietly]);
}

export type AudioCheck = ReturnType<typeof useAudioCheck>;

export function ListenAudioCheck({ check, source, disabled = false }: { check: AudioCheck; source: string; disabled?: boolean }) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const { status, starting, attempted } = check;
  const system = source === "system";
  const runs = status.active || starting;
  const line = status.failed
    ? tl("audio_check_failed", "Unable to test. Check the device and its permissions.")
    : starting
      ? tl("audio_check_starting", "Opening audio source…")
      : status.detected
        ? tl("audio_check_detected", "Signal detected. You can start Listen.")
        : status.active
          ? tl("audio_check_waiting", "Waiting for sound…")
          : attempted
            ? tl("audio_check_silent", "No signal detected. You can still start Listen.")
            : null;
  const testLabel = tl("audio_check_test", "Test audio");
  const toggle = () => (runs ? check.stopQuietly() : void check.start());
  const { trigger, anchor } = useControlRowAnchor();
  return (
    <Popover>
      <PopoverAnchor virtualRef={anchor} />
      <PopoverTrigger asChild>
        <button ref={trigger} type="button" disabled={disabled} data-testid="audio-check" className="rounded-full bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40">
          {testLabel}
        </button>
      </PopoverTrigger>
      {/* Opened from the control row at the window's foot: it rises above the whole row rather than over it. */}
      <PopoverContent side="top" collisionPadding={8} className="space-y-2" aria-label={testLabel}>
        {!attempted ? (
          <>
            <button type="button" data-testid="audio-check-toggle" onClick={toggle} className="rounded bg-white/15 px-2 py-0.5 text-xs">
              {testLabel}
            </button>
            <p className="text-xs opacity-70">{tl("audio_check_optional", "Optional local test. No quota used.")}</p>
          </>
        ) : (
          <div className="flex items-center gap-2 text-xs">
            <span>{system ? tl("audio_check_system", "System audio") : tl("audio_check_mic", "Microphone")}</span>
            <button type="button" data-testid="audio-check-toggle" onClick={toggle} className="rounded bg-white/15 px-2 py-0.5">
              {runs ? tl("audio_check_stop", "Stop test") : testLabel}
            </button>
          </div>
        )}
        {(runs || status.received || status.failed) && (
          <div role="meter" aria-label={tl("audio_check_level", "Audio level")} aria-valuemin={0} aria-valuemax={1} aria-valuenow={status.level} className="h-1.5 w-full overflow-hidden rounded bg-white/10">
            <div className="h-full bg-emerald-500 transition-[width]" style={{ width: `${Math.min(100, Math.sqrt(status.level) * 180)}%` }} />
          </div>
        )}
        {line !== null && (
          <p data-testid="audio-check-status" className="text-xs">
            {line}
          </p>
        )}
        {runs && (
          <p className="text-xs opacity-70">
            {system
              ? tl("audio_check_play", "Play sound through your meeting output. Stops after 15 s.")
              : tl("audio_check_speak", "Speak for a few seconds. Stops automatically after 15 s.")}
          </p>
        )}
      </PopoverContent>
    </Popover>
  );
}
