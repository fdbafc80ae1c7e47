import type { ListenRequest } from "../../../../lib/api/listenApi";
import { INITIAL_PIPELINE, nextPipeline, type Pipeline, type PipelineEvent } from "./diagnostics";
import { mergeRequests } from "./requests";
import type { TranscriptEntry } from "./transcript";
import type { ListenPanel } from "../ListenSidebar";

// The listen window's view of the session, changed only by actions: the
// core's events (applied in arrival order, a frame's worth at a time) and the
// user's choices.

export interface ListenView {
  isListening: boolean;
  isPaused: boolean;
  isAnswering: boolean;
  /** A session runs in the core: between "connected" and "disconnected". */
  sessionActive: boolean;
  startedAt: number | null;
  networkInterrupted: boolean;
  currentQuestion: string;
  currentAnswer: string;
  requests: ListenRequest[];
  selectedRequestId: string | null;
  following: boolean;
  requestError: string | null;
  pipeline: Pipeline;
  transcript: TranscriptEntry[];
  activePanel: ListenPanel | null;
  previousPanel: ListenPanel | null;
  /** Raised by every connection, so a late reply of an older one is dropped. */
  connection: number;
}

export const INITIAL_VIEW: ListenView = {
  isListening: false,
  isPaused: false,
  isAnswering: false,
  sessionActive: false,
  startedAt: null,
  networkInterrupted: false,
  currentQuestion: "",
  currentAnswer: "",
  requests: [],
  selectedRequestId: null,
  following: true,
  requestError: null,
  pipeline: INITIAL_PIPELINE,
  transcript: [],
  activePanel: "requests",
  previousPanel: "requests",
  connection: 0,
};

export type ListenAction =
  | { type: "connected"; now: number }
  | { type: "disconnected" }
  | { type: "listening"; value: boolean; now: number }
  | { type: "paused"; value: boolean }
  | { type: "requests"; list: readonly ListenRequest[]; connection?: number }
  | { type: "select"; id: string }
  | { type: "follow" }
  | { type: "transcript"; list: TranscriptEntry[] }
  | { type: "pipeline"; event: PipelineEvent }
  | { type: "question-promoted"; question: string }
  | { type: "answer-start" }
  | { type: "answer-chunk"; accumulated: string; question: string }
  | { type: "answer-end"; answer: string; question: string }
  | { type: "answer-interrupted" }
  | { type: "answer-error"; text: string; message: string }
  | { type: "panel"; panel: ListenPanel | null };

function startListening(view: ListenView, now: number): ListenView {
  if (view.isListening) return view;
  return { ...view, isListening: true, startedAt: now, activePanel: "requests", previousPanel: "requests" };
}

function pipeline(view: ListenView, event: PipelineEvent): ListenView {
  const next = nextPipeline(view.pipeline, event, view.sessionActive);
  return next === view.pipeline ? view : { ...view, pipeline: next };
}

export function listenReducer(view: ListenView, action: ListenAction): ListenView {
  switch (action.type) {
    case "connected":
      return startListening(
        {
          ...view,
          isListening: false,
          sessionActive: true,
          networkInterrupted: false,
          currentQuestion: "",
          currentAnswer: "",
          requests: [],
          selectedRequestId: null,
          following: true,
          requestError: null,
          transcript: [],
          pipeline: INITIAL_PIPELINE,
          connection: view.connection + 1,
        },
        action.now,
      );
    case "disconnected":
      return { ...view, isListening: false, isAnswering: false, isPaused: false, sessionActive: false };
    case "listening":
      return action.value ? startListening(view, action.now) : { ...view, isListening: false, isPaused: false };
    case "paused":
      return { ...view, isPaused: action.value };
    case "requests":
      if (action.connection !== undefined && action.connection !== view.connection) return view;
      return { ...view, requests: mergeRequests(view.requests, action.list) };
    case "select":
      return { ...view, selectedRequestId: action.id, following: false };
    case "follow":
      return { ...view, following: true };
    case "transcript":
      return { ...view, transcript: action.list };
    case "pipeline":
      return pipeline(view, action.event);
    case "question-promoted":
      return { ...view, currentQuestion: action.question };
    case "answer-start":
      return pipeline({ ...view, isAnswering: true, requestError: null }, { kind: "answer-start" });
    case "answer-chunk":
      return { ...view, currentAnswer: action.accumulated, currentQuestion: action.question || view.currentQuestion };
    case "answer-end": {
      const next = { ...view, isAnswering: false };
      if (action.answer.trim() !== "") {
        next.currentAnswer = action.answer;
        next.currentQuestion = action.question;
      }
      return pipeline(next, { kind: "answer-end", answer: action.answer });
    }
    case "answer-interrupted":
      return pipeline({ ...view, isAnswering: false }, { kind: "answer-interrupted" });
    case "answer-error":
      return pipeline(
        { ...view, isAnswering: false, requestError: action.text, currentAnswer: action.message },
        { kind: "answer-error", text: action.text },
      );
    case "panel": {
      const previousPanel = view.activePanel !== "context" ? view.activePanel : view.previousPanel;
      return { ...view, activePanel: action.panel, previousPanel };
    }
  }
}

/** Which part of the window an action redraws, when it redraws only one. */
type DrawnPart = "transcript" | "answer";

function drawnPart(action: ListenAction): DrawnPart | null {
  switch (action.type) {
    case "transcript":
      return "transcript";
    case "pipeline":
      return action.event.kind === "transcript" ? "transcript" : null;
    case "requests":
    case "question-promoted":
    case "answer-start":
    case "answer-chunk":
    case "answer-end":
      return "answer";
    default:
      return null;
  }
}

/**
 * The actions a frame applies, and those left for the next. When the
 * transcript and the answer both changed, one frame draws one of them and the
 * next the other (`drewLast` says which went last): the window is painted in
 * one piece, and two changes side by side repaint the whole box around them,
 * every line of both columns, where each alone repaints its own column. The
 * two kinds touch separate state, so applying them apart gives the view the
 * same end; any other action applies everything in arrival order at once.
 */
export function frameShare(actions: readonly ListenAction[], drewLast: DrawnPart | null): { now: ListenAction[]; later: ListenAction[]; drew: DrawnPart | null } {
  const parts = actions.map(drawnPart);
  if (parts.includes(null) || !parts.includes("transcript") || !parts.includes("answer")) return { now: [...actions], later: [], drew: null };
  const drew: DrawnPart = drewLast === "transcript" ? "answer" : "transcript";
  return {
    now: actions.filter((_, i) => parts[i] === drew),
    later: actions.filter((_, i) => parts[i] !== drew),
    drew,
  };
}

/** Closing the context workspace goes back to the panel open before it. */
export function closeContextPanel(view: ListenView): ListenAction {
  return { type: "panel", panel: view.previousPanel };
}
