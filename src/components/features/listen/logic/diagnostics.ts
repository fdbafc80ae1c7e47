// What the session has shown so far: evidence that audio, transcription and
// answers arrived, so the pill can say "Check Listen" only on real trouble.

export type AudioState = "waiting" | "received" | "no_data" | "failed";
export type TranscriptState = "waiting" | "received" | "failed";
export type AnswerState = "waiting" | "generating" | "received" | "failed";

export interface Pipeline {
  audio: AudioState;
  transcript: TranscriptState;
  answer: AnswerState;
  interrupted: boolean;
}

export const INITIAL_PIPELINE: Pipeline = { audio: "waiting", transcript: "waiting", answer: "waiting", interrupted: false };

export const TRANSCRIPTION_FAILED = "Realtime transcription failed";

export type PipelineEvent =
  | { kind: "connected" }
  | { kind: "mic-level"; level: unknown }
  | { kind: "no-signal" }
  | { kind: "capture-failed" }
  | { kind: "transcript"; text: string }
  | { kind: "recent-transcript"; lines: readonly string[] }
  | { kind: "answer-start" }
  | { kind: "answer-end"; answer: string }
  | { kind: "answer-interrupted" }
  | { kind: "answer-error"; text: string }
  | { kind: "transport-interrupted" };

/** The next state; `active` says a session is running (outside one only interruptions count). */
export function nextPipeline(state: Pipeline, event: PipelineEvent, active: boolean): Pipeline {
  if (event.kind === "connected") return INITIAL_PIPELINE;
  if (event.kind === "transport-interrupted") return state.interrupted ? state : { ...state, interrupted: true };
  if (!active) return state;
  switch (event.kind) {
    case "mic-level":
      return typeof event.level === "number" && Number.isFinite(event.level) && state.audio !== "failed" && state.audio !== "received"
        ? { ...state, audio: "received" }
        : state;
    case "no-signal":
      return state.audio === "waiting" ? { ...state, audio: "no_data" } : state;
    case "capture-failed":
      return { ...state, audio: "failed" };
    case "transcript":
      return event.text.trim() !== "" && state.transcript !== "received" ? { ...state, transcript: "received" } : state;
    case "recent-transcript":
      return state.transcript === "waiting" && event.lines.some((l) => typeof l === "string" && l.trim() !== "")
        ? { ...state, transcript: "received" }
        : state;
    case "answer-start":
      return { ...state, answer: "generating" };
    case "answer-end":
      return { ...state, answer: event.answer.trim() !== "" ? "received" : "waiting" };
    case "answer-interrupted":
      return { ...state, answer: "waiting" };
    case "answer-error":
      return event.text === TRANSCRIPTION_FAILED ? { ...state, transcript: "failed" } : { ...state, answer: "failed" };
  }
}

/** "issue" (red), "warning" (amber) or null: what replaces the status pill. */
export function pipelineAlert(state: Pipeline): "issue" | "warning" | null {
  if (state.interrupted || state.audio === "failed" || state.transcript === "failed" || state.answer === "failed") return "issue";
  if (state.audio === "no_data") return "warning";
  return null;
}
