import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { sessionToken } from "../../../lib/api/authApi";
import { listenApi, type ListenRequest, type TranscriptPayload } from "../../../lib/api/listenApi";
import { permissionsApi } from "../../../lib/api/screenApi";
import { errorText, listenAnswerErrorMessage, listenStartErrorMessage } from "../../../lib/errors";
import { emitEvent, type UnlistenFn } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { useSettingsStore } from "../../../stores/settingsStore";
import { conversationService, generateSmartTitle } from "../../../lib/api/conversationService";
import { buildNoteQa, serializeNoteQa } from "../notes/detail/noteQa";
import {
  openMicrophone,
  releaseMicrophone,
  SESSION_MIC_CONSTRAINTS,
  startCapture,
  windowCapturesMicrophone,
  type Capture,
  type CaptureStream,
} from "./capture/micCapture";
import type { PipelineEvent } from "./logic/diagnostics";
import { pcmLevel, pcmToBase64 } from "./logic/pcm";
import { INITIAL_VIEW, frameShare, listenReducer, type ListenAction } from "./logic/session";
import { applyTranscriptEvent, noteTranscriptText, type TranscriptEntry } from "./logic/transcript";

// The listening session as the listen window drives it: the start sequence,
// stop and pause, the core's events, the automatic note and the storing of
// each answered question.

/** Long toasts: the start failures and the capture deaths. */
export const LONG_TOAST_MS = 9000;

/** Chunks still unanswered by the core beyond which new ones are dropped, so a slow core never piles up audio. */
export const MAX_UNANSWERED_SENDS = 4;

/** The core makes no note of a transcript shorter than this, in characters once trimmed. */
export const NOTE_MIN_TRANSCRIPT_CHARS = 40;
const makesNote = (transcript: string) => Array.from(transcript.trim()).length >= NOTE_MIN_TRANSCRIPT_CHARS;

const AUTH_WORDS = /unauthorized|auth|not authenticated|forbidden|permission denied/i;

/**
 * Applies queued actions once per animation frame, in arrival order, the
 * transcript's and the answer's in frames of their own while both stream
 * (`frameShare`); `flush` applies everything at once.
 */
function frameQueue(dispatch: (actions: ListenAction[]) => void) {
  let queue: ListenAction[] = [];
  let scheduled: number | null = null;
  let drewLast: ReturnType<typeof frameShare>["drew"] = null;
  // After a frame that applied one part, the other waits for that render's
  // commit, or one frame: React renders in a task after the frame callback,
  // which a stream of deliveries can push past the next frame, and the two
  // parts then reached the same paint after all.
  let awaitingCommit = false;
  const cancel = () => {
    if (scheduled === null) return;
    if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(scheduled);
    clearTimeout(scheduled);
    scheduled = null;
  };
  const schedule = () => {
    if (scheduled !== null) return;
    scheduled = typeof requestAnimationFrame === "function" ? requestAnimationFrame(frame) : (setTimeout(frame, 16) as unknown as number);
  };
  function frame() {
    scheduled = null;
    if (awaitingCommit) {
      awaitingCommit = false;
      schedule();
      return;
    }
    const share = frameShare(queue, drewLast);
    queue = share.later;
    drewLast = share.drew;
    awaitingCommit = share.drew !== null;
    if (queue.length > 0) schedule();
    if (share.now.length > 0) dispatch(share.now);
  }
  const push = (action: ListenAction) => {
    queue.push(action);
    schedule();
  };
  const flush = () => {
    cancel();
    const actions = queue;
    queue = [];
    drewLast = null;
    awaitingCommit = false;
    if (actions.length > 0) dispatch(actions);
  };
  const committed = () => {
    awaitingCommit = false;
  };
  return { push, flush, cancel, committed };
}

function useFrameQueue(dispatch: (actions: ListenAction[]) => void) {
  const [queue] = useState(() => frameQueue(dispatch));
  useEffect(() => queue.cancel, [queue]);
  return queue;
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
  const { push, flush, committed } = useFrameQueue(dispatchMany);
  useLayoutEffect(committed, [view, committed]);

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
      // The session's window is the one in view when it ends, so it says that the note is
      // written; the core answers the same way when a transcript was too short for a note.
      if (makesNote(transcript)) showToast(t("notes", "note_generated", "Note generated"), "success");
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

  // The page's own capture, when it captures (see `windowCapturesMicrophone`).
  const capture = useRef<Capture | null>(null);
  const sends = useRef({ unanswered: 0 });

  const disposeCapture = useCallback(() => {
    const current = capture.current;
    capture.current = null;
    current?.dispose();
  }, []);

  /** The page's capture or the core's microphone capture ended on its own. */
  const micCaptureDied = useCallback(() => {
    showToast(
      tErr(
        "listen_mic_capture_died",
        "Microphone capture stopped unexpectedly. Please restart Listen — if this keeps happening, check your microphone in System Settings.",
      ),
      "error",
      LONG_TOAST_MS,
    );
  }, [showToast, tErr]);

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
        disposeCapture();
        sends.current = { unanswered: 0 };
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
        micCaptureDied();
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
  }, [disposeCapture, flush, micCaptureDied, onTranscript, push, reloadRequests, showToast, storeAnswer, tErr, writeNote]);

  /** Ends listening: a stop, an undone start, or a capture that died. */
  const halt = useCallback(async () => {
    startNumber.current += 1;
    disposeCapture();
    try {
      await listenApi.stopSession();
    } catch (error) {
      logger.warn("Stopping the listen session failed", { error: errorText(error) });
    }
    // Sends still in flight count against the old session's counter only.
    sends.current = { unanswered: 0 };
    push({ type: "listening", value: false, now: Date.now() });
  }, [disposeCapture, push]);

  /** One converted buffer: its level for the diagnostics, then to the core unless too many sends wait. */
  const sendChunk = useCallback((pcm: Int16Array) => {
    void emitEvent("realtime:mic-level", pcmLevel(pcm)).catch(() => {});
    const counter = sends.current;
    if (counter.unanswered >= MAX_UNANSWERED_SENDS) return;
    counter.unanswered += 1;
    listenApi
      .sendAudioChunk(pcmToBase64(pcm))
      .catch((error: unknown) => logger.debug("An audio chunk was not delivered", { error: errorText(error) }))
      .finally(() => {
        counter.unanswered -= 1;
      });
  }, []);

  // The window unloading takes the microphone with it.
  useEffect(() => disposeCapture, [disposeCapture]);

  const start = useCallback(async () => {
    if (starting.current) return;
    starting.current = true;
    const myStart = startNumber.current;
    setStarting(true);
    const audioSource = useSettingsStore.getState().settings.audioSource;
    const failed = (stage: string) => trackEvent("listen.session_start_failed", { stage, audioSource });
    const captures = windowCapturesMicrophone(audioSource);
    // What this start holds of the microphone until it hands it to the session.
    let stream: CaptureStream | null = null;
    let mine: Capture | null = null;
    let died = false;
    const release = () => {
      if (mine) {
        if (capture.current === mine) capture.current = null;
        mine.dispose();
      } else releaseMicrophone(stream);
      mine = null;
      stream = null;
    };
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
      if (captures) {
        try {
          stream = await openMicrophone(SESSION_MIC_CONSTRAINTS);
        } catch (error) {
          logger.warn("Could not open the microphone", { error: errorText(error) });
          failed("mic_access");
          showToast(tErr("listen_mic_access_failed", "Unable to access microphone. Check microphone permission and try again."), "error");
          return;
        }
      }
      const token = await sessionToken();
      if (token === null) {
        release();
        showToast(tErr("listen_signin_required", "You need to be signed in before using Listen."), "error");
        return;
      }
      if (stream) {
        disposeCapture();
        sends.current = { unanswered: 0 };
        const built = startCapture(stream, {
          onChunk: sendChunk,
          onDeath: () => {
            died = true;
            micCaptureDied();
            // While starting, the sequence itself ends the session (below).
            if (capture.current === built && !starting.current) void halt();
          },
        });
        mine = built;
        capture.current = built;
      }
      try {
        await listenApi.startSession(token, audioSource);
      } catch (error) {
        const code = errorText(error);
        failed("start_session");
        release();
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
      if (mine) {
        const ok = await mine.ready;
        // A stop meanwhile disposed the capture on purpose: that is no failure to report.
        if (!ok && startNumber.current === myStart) {
          release();
          await listenApi.stopSession().catch(() => {});
          failed("capture_init");
          showToast(tErr("listen_engine_init_failed", "Failed to initialize listening engine. Please retry."), "error");
          return;
        }
      }
      if (died || startNumber.current !== myStart) {
        // The capture died, or a stop or disconnect came while the core was still starting.
        release();
        await halt();
        return;
      }
      mine = null;
      stream = null;
      if (startedAt.current === null || !viewRef.current.isListening) startedAt.current = Date.now();
      push({ type: "listening", value: true, now: startedAt.current });
      trackEvent("listen.session_started", { audioSource });
      optionsRef.current.onListeningStarted?.();
    } catch (error) {
      release();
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
  }, [disposeCapture, halt, micCaptureDied, push, sendChunk, showToast, tErr]);

  const stop = halt;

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
