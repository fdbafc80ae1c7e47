import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { sessionToken } from "../../../lib/api/authApi";
import { listenApi, type ListenRequest, type TranscriptPayload } from "../../../lib/api/listenApi";
import { permissionsApi } from "../../../lib/api/screenApi";
import { errorText, listenAnswerErrorMessage, listenStartErrorMessage } from "../../../lib/errors";
import type { UnlistenFn } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { useSettingsStore } from "../../../stores/settingsStore";
import { conversationService, generateSmartTitle } from "../chat/conversationService";
import { buildNoteQa, serializeNoteQa } from "../notes/detail/noteQa";
import type { PipelineEvent } from "./logic/diagnostics";
import { INITIAL_VIEW, listenReducer, type ListenAction } from "./logic/session";
import { applyTranscriptEvent, noteTranscriptText, type TranscriptEntry } from "./logic/transcript";

// The listening session as the listen window drives it: the start sequence,
// stop and pause, the core's events, the automatic note and the storing of
// each answered question.

/** Long toasts: the start failures and the capture deaths. */
export const LONG_TOAST_MS = 9000;

/**
 * Whether this page captures the microphone itself. The core captures both
 * sources on the desktop platforms we ship (the page and the core capturing
 * together would send the voice twice), so the page never opens it.
 */
export function windowCapturesMicrophone(): boolean {
  return false;
}

const AUTH_WORDS = /unauthorized|auth|not authenticated|forbidden|permission denied/i;

/** Applies queued actions once per animation frame, in arrival order. */
function useFrameQueue(dispatch: (actions: ListenAction[]) => void) {
  const queue = useRef<ListenAction[]>([]);
  const scheduled = useRef<number | null>(null);
  const flush = useCallback(() => {
    scheduled.current = null;
    const actions = queue.current;
    queue.current = [];
    if (actions.length > 0) dispatch(actions);
  }, [dispatch]);
  const push = useCallback(
    (action: ListenAction) => {
      queue.current.push(action);
      if (scheduled.current !== null) return;
      scheduled.current =
        typeof requestAnimationFrame === "function" ? requestAnimationFrame(flush) : (setTimeout(flush, 16) as unknown as number);
    },
    [flush],
  );
  useEffect(
    () => () => {
      if (scheduled.current === null) return;
      if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(scheduled.current);
      clearTimeout(scheduled.current);
    },
    [],
  );
  return { push, flush };
}

interface SessionMemory {
  conversationId: string | null;
  queue: Promise<void>;
}

export interface ListenSessionOptions {
  /** Stops a running audio test before a start. */
  stopAudioTest?: () => void;
  /** Called when listening starts, or again while listening, for the translation language. */
  onListeningStarted?: () => void;
}

export function useListenSession(options: ListenSessionOptions = {}) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [view, dispatchOne] = useReducer(listenReducer, INITIAL_VIEW);
  const viewRef = useRef(view);
  viewRef.current = view;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const dispatchMany = useCallback((actions: ListenAction[]) => {
    for (const action of actions) dispatchOne(action);
  }, []);
  const { push, flush } = useFrameQueue(dispatchMany);

  const starting = useRef(false);
  const startNumber = useRef(0);
  const startedAt = useRef<number | null>(null);
  const transcriptForNote = useRef<TranscriptEntry[]>([]);
  const noteDone = useRef(false);
  const session = useRef<SessionMemory>({ conversationId: null, queue: Promise.resolve() });
  const connection = useRef(0);
  const [isStarting, setStarting] = useReducer((_: boolean, value: boolean) => value, false);

  const tErr = useCallback((key: string, english: string) => t("errors", key, english), [t]);

  const reloadRequests = useCallback(
    (forConnection?: number) => {
      listenApi.getRequests().then(
        (list) => {
          if (Array.isArray(list)) push({ type: "requests", list, connection: forConnection });
        },
        (error: unknown) => logger.warn("Could not load listen requests", { error: errorText(error) }),
      );
    },
    [push],
  );

  const storeAnswer = useCallback((question: string, answer: string) => {
    const memory = session.current;
    const now = Date.now();
    const user = { role: "user" as const, content: question, timestamp: now, type: "audio" };
    const assistant = { role: "assistant" as const, content: answer, timestamp: now + 1, type: "audio" };
    // One chain per session: a pair that arrives while the first one is still
    // creating the conversation waits for it instead of creating another.
    memory.queue = memory.queue
      .then(async () => {
        if (memory.conversationId === null) {
          const created = await conversationService.createConversation(generateSmartTitle([user]), "listen", user);
          memory.conversationId = created.id;
        } else {
          await conversationService.addMessage(memory.conversationId, user);
        }
        await conversationService.addMessage(memory.conversationId, assistant);
      })
      .catch((error: unknown) => logger.warn("Could not store the listen answer", { error: errorText(error) }));
  }, []);

  const writeNote = useCallback(async () => {
    const durationSec = startedAt.current === null ? 0 : Math.max(0, Math.floor((Date.now() - startedAt.current) / 1000));
    trackEvent("listen.session_stopped", { durationSec, hadTranscript: transcriptForNote.current.length > 0 });
    const transcript = noteTranscriptText(transcriptForNote.current);
    if (transcript.trim() === "" || noteDone.current) return;
    noteDone.current = true;
    const requests = await listenApi.getRequests().catch(() => [] as ListenRequest[]);
    const qa = serializeNoteQa(buildNoteQa(Array.isArray(requests) ? requests : []));
    const token = (await sessionToken()) ?? "";
    try {
      await listenApi.generateNote({ transcript, token, durationSec, sessionStartedAt: startedAt.current ?? undefined, qa });
      trackEvent("notes.created_auto", { transcriptLength: transcript.length });
    } catch (error) {
      trackEvent("notes.create_auto_failed");
      logger.error("Automatic note failed", {}, error);
      showToast(t("notes", "generation_error", "Generation error"), "error");
    }
  }, [showToast, t]);

  const onTranscript = useCallback(
    (payload: TranscriptPayload) => {
      if (!payload || typeof payload.itemId !== "string") return;
      const source = useSettingsStore.getState().settings.audioSource === "system" ? "remote" : "user";
      // The note and the panel show the same entries: one list serves both
      // (each is a new array per change, so handing it to the view is safe).
      const before = transcriptForNote.current;
      transcriptForNote.current = applyTranscriptEvent(before, payload, source);
      if (transcriptForNote.current !== before) push({ type: "transcript", list: transcriptForNote.current });
      push({ type: "pipeline", event: { kind: "transcript", text: String(payload.text ?? "") } });
    },
    [push],
  );

  // The core's events.
  useEffect(() => {
    const removers: Array<Promise<UnlistenFn>> = [];
    const add = (p: Promise<UnlistenFn>) => removers.push(p.catch(() => () => {}));
    const diag = (event: PipelineEvent) => push({ type: "pipeline", event });
    add(
      listenApi.onConnected(() => {
        const now = Date.now();
        startedAt.current = now;
        transcriptForNote.current = [];
        noteDone.current = false;
        session.current = { conversationId: null, queue: Promise.resolve() };
        connection.current += 1;
        const mine = connection.current;
        push({ type: "connected", now });
        reloadRequests(mine);
        listenApi.getRecentTranscript().then(
          (lines) => {
            if (Array.isArray(lines)) diag({ kind: "recent-transcript", lines });
          },
          () => {},
        );
        optionsRef.current.onListeningStarted?.();
      }),
    );
    add(
      listenApi.onDisconnected(() => {
        startNumber.current += 1;
        push({ type: "disconnected" });
        flush();
        void writeNote();
      }),
    );
    add(listenApi.onTransportInterrupted(() => diag({ kind: "transport-interrupted" })));
    add(listenApi.onRequests((list) => Array.isArray(list) && push({ type: "requests", list })));
    add(listenApi.onRequestUpdated((request) => request && push({ type: "requests", list: [request] })));
    add(listenApi.onQuestionPromoted((p) => push({ type: "question-promoted", question: String(p?.question ?? "") })));
    add(listenApi.onAnswerStart(() => push({ type: "answer-start" })));
    add(
      listenApi.onAnswerChunk((p) =>
        push({ type: "answer-chunk", accumulated: String(p?.accumulated ?? ""), question: String(p?.question ?? "") }),
      ),
    );
    add(
      listenApi.onAnswerEnd((p) => {
        const answer = String(p?.answer ?? "");
        const question = String(p?.question ?? "");
        push({ type: "answer-end", answer, question });
        if (answer.trim() !== "") storeAnswer(question, answer);
      }),
    );
    add(listenApi.onAnswerInterrupted(() => push({ type: "answer-interrupted" })));
    add(
      listenApi.onAnswerError((p) => {
        const text = typeof p === "string" ? p : errorText(p);
        push({ type: "answer-error", text, message: listenAnswerErrorMessage(text) });
      }),
    );
    add(listenApi.onTranscriptDelta(onTranscript));
    add(listenApi.onTranscriptFinal(onTranscript));
    add(listenApi.onMicLevel((level) => diag({ kind: "mic-level", level })));
    add(listenApi.onMicNoSignal(() => diag({ kind: "no-signal" })));
    add(listenApi.onSystemAudioNoSignal(() => diag({ kind: "no-signal" })));
    add(
      listenApi.onMicCaptureFailed(() => {
        diag({ kind: "capture-failed" });
        showToast(
          tErr(
            "listen_mic_capture_died",
            "Microphone capture stopped unexpectedly. Please restart Listen — if this keeps happening, check your microphone in System Settings.",
          ),
          "error",
          LONG_TOAST_MS,
        );
      }),
    );
    add(
      listenApi.onSystemAudioCaptureDied(() => {
        diag({ kind: "capture-failed" });
        showToast(
          tErr(
            "listen_system_audio_capture_died",
            "System audio capture stopped unexpectedly. Please restart Listen — if this keeps happening, try a different audio output device.",
          ),
          "error",
          LONG_TOAST_MS,
        );
      }),
    );
    reloadRequests();
    return () => {
      for (const remover of removers) void remover.then((off) => off());
    };
  }, [flush, onTranscript, push, reloadRequests, showToast, storeAnswer, tErr, writeNote]);

  const start = useCallback(async () => {
    if (starting.current) return;
    starting.current = true;
    const myStart = startNumber.current;
    setStarting(true);
    const audioSource = useSettingsStore.getState().settings.audioSource;
    const failed = (stage: string) => trackEvent("listen.session_start_failed", { stage, audioSource });
    try {
      optionsRef.current.stopAudioTest?.();
      try {
        const status = await permissionsApi.getMicrophoneStatus();
        if (status === "denied") {
          failed("mic_permission");
          showToast(
            tErr(
              "listen_mic_permission_required",
              "Microphone access is required. Enable Kiru in System Settings > Privacy & Security > Microphone, then retry.",
            ),
            "warning",
            LONG_TOAST_MS,
            {
              label: tErr("listen_mic_permission_open_settings", "Open Settings"),
              onClick: () => void permissionsApi.openSettingsPane("microphone").catch(() => {}),
            },
          );
          return;
        }
        if (status !== "granted") await permissionsApi.requestMicrophone();
      } catch (error) {
        logger.warn("Microphone permission check failed", { error: errorText(error) });
      }
      const token = await sessionToken();
      if (token === null) {
        showToast(tErr("listen_signin_required", "You need to be signed in before using Listen."), "error");
        return;
      }
      try {
        await listenApi.startSession(token, audioSource);
      } catch (error) {
        const code = errorText(error);
        failed("start_session");
        // No screen-recording grant exists here: system audio needs the sound settings.
        const action =
          code === "system_audio_start_failed"
            ? {
                label: tErr("listen_mic_permission_open_settings", "Open Settings"),
                onClick: () => void permissionsApi.openSettingsPane("microphone").catch(() => {}),
              }
            : undefined;
        showToast(listenStartErrorMessage(code), "error", LONG_TOAST_MS, action);
        return;
      }
      if (startNumber.current !== myStart) {
        // Stopped (or disconnected) while the core was still starting.
        await listenApi.stopSession().catch((error: unknown) => logger.warn("Stop after a cancelled start failed", { error: errorText(error) }));
        return;
      }
      if (startedAt.current === null || !viewRef.current.isListening) startedAt.current = Date.now();
      push({ type: "listening", value: true, now: startedAt.current });
      trackEvent("listen.session_started", { audioSource });
      optionsRef.current.onListeningStarted?.();
    } catch (error) {
      const text = errorText(error);
      showToast(
        AUTH_WORDS.test(text)
          ? tErr("listen_signin_required", "You need to be signed in before using Listen.")
          : tErr("listen_start_generic_failure", "Failed to start Listen. Please try again."),
        "error",
      );
    } finally {
      starting.current = false;
      setStarting(false);
    }
  }, [push, showToast, tErr]);

  const stop = useCallback(async () => {
    startNumber.current += 1;
    try {
      await listenApi.stopSession();
    } catch (error) {
      logger.warn("Stopping the listen session failed", { error: errorText(error) });
    }
    push({ type: "listening", value: false, now: Date.now() });
  }, [push]);

  const togglePause = useCallback(async () => {
    const paused = viewRef.current.isPaused;
    try {
      if (paused) await listenApi.resumeSession();
      else await listenApi.pauseSession();
      push({ type: "paused", value: !paused });
    } catch (error) {
      logger.warn("Pause or resume failed", { error: errorText(error) });
    }
  }, [push]);

  const actions = useMemo(
    () => ({
      start,
      stop,
      togglePause,
      select: (id: string) => dispatchOne({ type: "select", id }),
      follow: () => dispatchOne({ type: "follow" }),
      setPanel: (panel: ListenAction & { type: "panel" }) => dispatchOne(panel),
      mergeRequest: (request: ListenRequest) => dispatchOne({ type: "requests", list: [request] }),
      dispatch: dispatchOne,
    }),
    [start, stop, togglePause],
  );

  return { view, isStarting, ...actions };
}
