import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";
import { definedArgs } from "./args";

export type ListenRequestStatus = "available" | "queued" | "generating" | "answered" | "incomplete";

export interface Suggestion {
  label: string;
  instruction: string;
}

/** One detected or asked question of a listening session, as the core sends it. */
export interface ListenRequest {
  id: string;
  taskId?: string;
  taskRevision?: number;
  question: string;
  answer: string;
  suggestions: Suggestion[];
  status: ListenRequestStatus;
  generationId: string | null;
  generationOrder: number;
  translationLanguage: string | null;
  version: number;
  priority?: number;
  parentId?: string;
}

export interface TranscriptPayload {
  text: string;
  isFinal: boolean;
  itemId: string;
  contentIndex: number;
  order: number;
  timestamp: number;
}

export interface AnswerChunk {
  accumulated: string;
  question: string;
}

export interface AnswerEnd {
  answer: string;
  question: string;
}

/** What the native audio check has measured so far. */
export interface AudioCheckStatus {
  active: boolean;
  received: boolean;
  detected: boolean;
  level: number;
  failed: boolean;
}

export interface NoteFromTranscript {
  transcript: string;
  token: string;
  durationSec: number;
  sessionStartedAt?: number;
  qa?: string;
}

const on =
  <T>(name: string) =>
  async (handler: (payload: T) => void): Promise<UnlistenFn> =>
    await listenEvent<T>(name, (event) => handler(event.payload));

/** The listening session's commands and the events it pushes. */
export const listenApi = {
  startSession: async (token: string, audioSource: string): Promise<void> => {
    await invokeCommand("start_realtime_session", { token, audioSource });
  },
  stopSession: async (): Promise<void> => {
    await invokeCommand("stop_realtime_session");
  },
  pauseSession: async (): Promise<void> => {
    await invokeCommand("pause_realtime_session");
  },
  resumeSession: async (): Promise<void> => {
    await invokeCommand("resume_realtime_session");
  },
  sendAudioChunk: async (audioBase64: string): Promise<void> => {
    await invokeCommand("send_audio_chunk", { audioBase64 });
  },
  getRequests: async (): Promise<ListenRequest[]> => await invokeCommand<ListenRequest[]>("get_listen_requests"),
  promoteRequest: async (requestId: string): Promise<void> => {
    await invokeCommand("promote_listen_request", { requestId });
  },
  followUpRequest: async (parentId: string, instruction: string): Promise<ListenRequest> =>
    await invokeCommand<ListenRequest>("follow_up_listen_request", { parentId, instruction }),
  getRecentTranscript: async (): Promise<string[]> => await invokeCommand<string[]>("get_recent_transcript"),
  setPreferredLanguage: async (language: string): Promise<void> => {
    await invokeCommand("set_preferred_language", { language });
  },
  generateNote: async (note: NoteFromTranscript): Promise<unknown> =>
    await invokeCommand("generate_note_from_transcript", definedArgs({ ...note })),
  closeListenWindow: async (): Promise<void> => {
    await invokeCommand("close_listen_window");
  },
  startAudioCheck: async (id: string, source: string): Promise<void> => {
    await invokeCommand("start_audio_check", { id, source });
  },
  audioCheckStatus: async (id: string): Promise<AudioCheckStatus> => await invokeCommand<AudioCheckStatus>("audio_check_status", { id }),
  stopAudioCheck: async (id: string): Promise<void> => {
    await invokeCommand("stop_audio_check", { id });
  },

  onConnected: on<null>("realtime:connected"),
  onDisconnected: on<null>("realtime:disconnected"),
  onTransportInterrupted: on<null>("realtime:transport-interrupted"),
  onRequests: on<ListenRequest[]>("realtime:requests"),
  onRequestUpdated: on<ListenRequest>("realtime:request-updated"),
  onQuestionPromoted: on<{ question: string; priority: number }>("realtime:question-promoted"),
  onAnswerStart: on<{ question: string }>("realtime:answer-start"),
  onAnswerChunk: on<AnswerChunk>("realtime:answer-chunk"),
  onAnswerEnd: on<AnswerEnd>("realtime:answer-end"),
  onAnswerInterrupted: on<null>("realtime:answer-interrupted"),
  onAnswerError: on<string>("realtime:answer-error"),
  onTranscriptDelta: on<TranscriptPayload>("realtime:transcript-delta"),
  onTranscriptFinal: on<TranscriptPayload>("realtime:transcript-final"),
  onMicLevel: on<number>("realtime:mic-level"),
  onMicNoSignal: on<unknown>("realtime:mic-no-signal"),
  onSystemAudioNoSignal: on<unknown>("realtime:system-audio-no-signal"),
  onMicCaptureFailed: on<unknown>("realtime:mic-capture-failed"),
  onSystemAudioCaptureDied: on<unknown>("realtime:system-audio-capture-died"),
  onContextApplied: on<null>("realtime:context-applied"),
  onResponseDelta: on<string>("realtime:response-delta"),
  onResponseDone: on<null>("realtime:response-done"),
  onDebugMetrics: on<{ sttMs?: number; firstTokenMs?: number; totalAnswerMs?: number; updatedAt?: number }>("realtime:debug-metrics"),
};
