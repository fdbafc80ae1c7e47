import { useState } from "react";
import { useTranslation } from "../../../i18n";
import { listenApi, type ListenRequest } from "../../../lib/api/listenApi";
import { listenAnswerErrorMessage } from "../../../lib/errors";
import { logger } from "../../../lib/logger";
import { openAnswerLink } from "../../ai-elements/openAnswerLink";
import { Response } from "../../ai-elements/Response";
import { mainAnswerText, section } from "./logic/answerSections";
import { canPromote } from "./logic/requests";
import { statusLabel, ThinkingDots } from "./ListenPanels";
import "../../../styles/motion.css";

export const FOLLOW_UP_MAX = 1000;

export interface ListenAnswerAreaProps {
  shown: ListenRequest | null;
  hasRequests: boolean;
  following: boolean;
  requestError: string | null;
  currentQuestion: string;
  currentAnswer: string;
  language: string | null;
  isListening: boolean;
  isPaused: boolean;
  hasListenContext: boolean;
  promoteError: boolean;
  setPromoteError: (value: boolean) => void;
  onFollowLive: () => void;
  onSelect: (id: string) => void;
  onFollowUpCreated: (request: ListenRequest) => void;
  onAddContext: () => void;
}

/** The main column: the shown question and its answer, with its follow-up box. */
export function ListenAnswerArea(props: ListenAnswerAreaProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const { shown, hasRequests, following, requestError, isListening, isPaused } = props;
  const [promoting, setPromoting] = useState(false);
  const useCurrent = !hasRequests && following;
  const rawQuestion = shown ? shown.question : useCurrent ? props.currentQuestion : "";
  const rawAnswer = shown ? shown.answer : useCurrent ? props.currentAnswer : "";
  const question = section(rawAnswer, "ORIGINAL_QUESTION") ?? rawQuestion;
  const answer = mainAnswerText(rawAnswer, props.language);
  const generating = shown?.status === "generating";
  const active = isListening && !isPaused;

  const promote = async () => {
    if (!shown) return;
    props.setPromoteError(false);
    setPromoting(true);
    try {
      await listenApi.promoteRequest(shown.id);
    } catch (error) {
      logger.warn("Promote failed", { error: String(error) });
      props.setPromoteError(true);
    } finally {
      setPromoting(false);
    }
  };

  // The area takes its size from the column, never from its text: held as a
  // boundary (contain: strict), a growing answer lays out and repaints this
  // box alone, not the transcript or the controls beside it.
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto [contain:strict]" data-testid="listen-answer-area" data-answer-area>
      {requestError !== null && (
        <p role="alert" className="rounded-md bg-red-500/15 p-2 text-xs">
          {listenAnswerErrorMessage(requestError, (key, english) => t("errors", key, english))}
        </p>
      )}
      {hasRequests && (
        <div className="flex items-center gap-2 text-xs">
          <span className="flex-1 opacity-70">{following ? tl("requests_live", "Following live") : tl("requests_reading", "Reading selected answer")}</span>
          <button type="button" disabled={following} onClick={props.onFollowLive} className="rounded bg-white/10 px-2 py-0.5 disabled:opacity-40">
            {tl("requests_follow", "Follow live")}
          </button>
        </div>
      )}
      {question.trim() === "" ? (
        isListening ? (
          <ThinkingDots />
        ) : (
          <div className="space-y-2 py-6 text-center">
            <h2 className="text-base font-medium">{tl("ready_title", "Ready when you are")}</h2>
            <p className="text-xs opacity-70">{tl("ready_hint", "Choose a mode, then press Start.")}</p>
            {!props.hasListenContext && (
              <button type="button" onClick={props.onAddContext} className="rounded-md bg-white/10 px-3 py-1 text-xs">
                {tl("ready_add_context", "Add context")}
              </button>
            )}
          </div>
        )
      ) : (
        <div className="space-y-2">
          <p className="text-sm" data-testid="listen-question">
            <span className="opacity-60">{tl("question_label", "Question:")}</span> {question}
          </p>
          {shown && (
            <div className="flex items-center gap-2 text-xs">
              <span className="opacity-60" data-testid="listen-request-status">
                {statusLabel(t, shown.status)}
              </span>
              {canPromote(shown.status) && (
                <button type="button" disabled={!active || promoting} onClick={() => void promote()} className="rounded bg-white/10 px-2 py-0.5 disabled:opacity-40">
                  {shown.status === "incomplete" ? tl("request_retry", "Retry") : tl("request_answer", "Answer")}
                </button>
              )}
            </div>
          )}
          {props.promoteError && (
            <p role="alert" className="text-xs text-red-300">
              {tl("request_error", "Could not queue this request. Check that Listen is running and try again.")}
            </p>
          )}
          {generating && answer === "" ? (
            <p className="text-sm opacity-60">{tl("generating_response", "Generating response...")}</p>
          ) : (
            <div data-testid="listen-answer" className="text-sm">
              <Response onOpenLink={openAnswerLink}>{answer}</Response>
              {generating && <span className="kiru-caret-blink">▍</span>}
            </div>
          )}
          {shown && (
            <ListenFollowUp
              request={shown}
              disabled={!active}
              onSelect={props.onSelect}
              onCreated={props.onFollowUpCreated}
              onFailed={() => props.setPromoteError(true)}
            />
          )}
        </div>
      )}
    </div>
  );
}

export interface ListenFollowUpProps {
  request: ListenRequest;
  disabled: boolean;
  onSelect: (id: string) => void;
  onCreated: (request: ListenRequest) => void;
  onFailed: () => void;
}

export function ListenFollowUp({ request, disabled, onSelect, onCreated, onFailed }: ListenFollowUpProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const ready = (request.status === "answered" || request.status === "incomplete") && request.answer.trim() !== "";

  const send = async (instruction: string, fromField: boolean) => {
    const trimmed = instruction.trim();
    if (disabled || sending || trimmed === "") return;
    setSending(true);
    onSelect(request.id);
    try {
      const created = await listenApi.followUpRequest(request.id, trimmed);
      if (fromField) setText("");
      onCreated(created);
    } catch (error) {
      logger.warn("Follow-up failed", { error: String(error) });
      onFailed();
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="space-y-2" data-testid="listen-follow-up">
      {request.parentId && (
        <button type="button" onClick={() => onSelect(request.parentId!)} className="rounded bg-white/10 px-2 py-0.5 text-xs">
          {tl("follow_parent", "Original answer")}
        </button>
      )}
      {ready && (
        <>
          {request.suggestions.length > 0 && (
            <div className="flex flex-wrap gap-1">
              {request.suggestions.map((s) => (
                <button key={s.label} type="button" disabled={disabled || sending} onClick={() => void send(s.instruction, false)} className="rounded-full bg-white/10 px-2 py-0.5 text-xs disabled:opacity-40">
                  {s.label}
                </button>
              ))}
            </div>
          )}
          <form
            className="flex gap-1"
            onSubmit={(e) => {
              e.preventDefault();
              void send(text, true);
            }}
          >
            <input
              value={text}
              maxLength={FOLLOW_UP_MAX}
              disabled={disabled}
              placeholder={tl("follow_placeholder", "Ask a follow-up about this answer…")}
              onChange={(e) => setText(e.target.value.slice(0, FOLLOW_UP_MAX))}
              className="min-w-0 flex-1 rounded-md bg-white/10 px-2 py-1 text-xs outline-none disabled:opacity-40"
            />
            <button type="submit" disabled={disabled || sending || text.trim() === ""} className="rounded-md bg-white/15 px-2 py-1 text-xs disabled:opacity-40">
              {tl("follow_send", "Send")}
            </button>
          </form>
        </>
      )}
    </div>
  );
}
