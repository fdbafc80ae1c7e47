import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { sessionToken } from "../lib/api/authApi";
import { chatApi, type ChatMessage, type TextChatEnd } from "../lib/api/chatApi";
import { listenContextApi } from "../lib/api/listenContextApi";
import { resumeApi } from "../lib/api/resumeApi";
import { trackEvent } from "../lib/analytics";
import { buildAskSystemMessage, DOCUMENT_BUDGET, SCREEN_CONTEXT_LIMIT, cutText, trimVisionHistory } from "../lib/askContext";
import { textChatErrorMessage } from "../lib/errors";
import { logger } from "../lib/logger";
import { randomBase36 } from "../lib/random";
import type { UnlistenFn } from "../lib/ipc";
import { i18n, resolveLanguage, translate } from "../i18n";
import { conversationService, DEFAULT_CONVERSATION_TITLE, type UiConversation } from "../lib/api/conversationService";
import { useSettingsStore } from "../stores/settingsStore";

// The Ask window's conversation: the messages shown, the request of each
// question (conversation, listening context, documents, model, capture), the
// streamed answer folded in, and both sides stored in the history.

export interface AskChatMessage {
  id: string;
  content: string;
  from: "user" | "assistant";
  timestamp: Date;
  metadata?: { tokensUsed?: number; model?: string; responseLimited?: boolean };
}

export interface MessageCapture {
  /** A JPEG data URL. */
  image: string;
  capturedAt: number;
}

export type AskModelChoice = "gpt" | "claude-fast" | "claude-advanced";

export const ASK_UNBLOCK_DELAY_MS = 1000;
export const VISION_MAX_TOKENS = 3000;
export const NOT_AUTHENTICATED = "Not authenticated";

const CLAUDE_MODELS: Record<string, string> = {
  "claude-fast": "claude-haiku-4-5-20251001",
  "claude-advanced": "claude-sonnet-5",
};

declare global {
  interface Window {
    __kiruSelectedModels?: Record<string, unknown>;
  }
}

function selectedTextModel(): string | undefined {
  const fromPage = window.__kiruSelectedModels?.text;
  if (typeof fromPage === "string" && fromPage !== "") return fromPage;
  return useSettingsStore.getState().getSelectedModel("text");
}

function chooseModel(): { provider: "openai" | "anthropic"; model: string | undefined } {
  const choice = useSettingsStore.getState().settings.askModelChoice;
  const claude = CLAUDE_MODELS[choice];
  return claude ? { provider: "anthropic", model: claude } : { provider: "openai", model: selectedTextModel() };
}

function userMessageId(): string {
  return `user-${Date.now()}-${randomBase36(7)}`;
}

function assistantMessageId(): string {
  return `assistant-${Date.now()}-${randomBase36(9)}`;
}

function pageText(key: string, english: string): string {
  return translate(resolveLanguage(i18n.language), "ask", key, english);
}

function timeOfDay(ms: number): string {
  try {
    return new Date(ms).toLocaleTimeString(resolveLanguage(i18n.language));
  } catch {
    return new Date(ms).toLocaleTimeString();
  }
}

async function settled<T>(promise: Promise<T>, failure: string): Promise<T | null> {
  try {
    return await promise;
  } catch (error) {
    logger.warn(failure, { error: String(error) });
    return null;
  }
}

async function askSystemMessage(withCapture: boolean): Promise<string> {
  const [context, transcript, documents] = await Promise.all([
    settled(listenContextApi.getListenContext(), "Failed to fetch Listen description for Ask"),
    settled(listenContextApi.getRecentTranscript(), "Failed to fetch recent transcript for Ask"),
    settled(
      resumeApi.getAskDocumentContext(withCapture ? DOCUMENT_BUDGET.capture : DOCUMENT_BUDGET.plain),
      "Failed to fetch CV and documents for Ask",
    ),
  ]);
  const text = (value: unknown) => (typeof value === "string" ? value : null);
  return buildAskSystemMessage(
    {
      description: text(context?.description),
      mode: text(context?.mode),
      screenContext: text(context?.screenContext),
      transcript: Array.isArray(transcript) ? transcript.filter((l): l is string => typeof l === "string") : [],
      documents: text(documents),
    },
    withCapture,
  );
}

function totalTokens(usage: unknown): number | undefined {
  if (typeof usage !== "object" || usage === null) return undefined;
  const total = (usage as { total_tokens?: unknown }).total_tokens;
  return typeof total === "number" && Number.isFinite(total) ? total : undefined;
}

export function useAskChat({ isInputWindow }: { isInputWindow: boolean }) {
  const [inputText, setInputText] = useState("");
  const [textChatResponse, setTextChatResponse] = useState("");
  const [isTextChatting, setIsTextChatting] = useState(false);
  const [chatMessages, setChatMessages] = useState<AskChatMessage[]>([]);
  const [includeListenContext, setIncludeListenContext] = useState(true);
  const [activeConversationId, setActiveConversationId] = useState<string | null>(null);

  // Mirrors of the state for the event handlers and the send, which must read
  // the latest values without waiting for a render.
  const live = useRef({ inputText, textChatResponse, isTextChatting, chatMessages, includeListenContext, activeConversationId });
  live.current = { inputText, textChatResponse, isTextChatting, chatMessages, includeListenContext, activeConversationId };

  const sending = useRef(false);
  const requestNumber = useRef(0);
  const answer = useRef("");
  const fillingId = useRef<string | null>(null);
  const withCapture = useRef(false);
  const activeId = useRef<string | null>(null);
  const pendingConversation = useRef<Promise<string | null> | null>(null);

  const setActive = useCallback((id: string | null) => {
    activeId.current = id;
    setActiveConversationId(id);
  }, []);

  const replaceMessages = useCallback((update: (list: AskChatMessage[]) => AskChatMessage[]) => {
    setChatMessages((list) => {
      const next = update(list);
      live.current.chatMessages = next;
      return next;
    });
  }, []);

  const handleSendText = useCallback(
    async (useContext?: boolean, text?: string, capture?: MessageCapture) => {
      const question = (text ?? live.current.inputText).trim();
      if (question === "" || live.current.isTextChatting || sending.current) return;
      sending.current = true;
      requestNumber.current += 1;
      const mine = requestNumber.current;
      withCapture.current = capture !== undefined;
      const contextOn = useContext ?? live.current.includeListenContext;

      const content = capture
        ? `${question}\n\n[${pageText("screen_capture_label", "Screen capture")}: ${timeOfDay(capture.capturedAt)}]`
        : question;
      const now = Date.now();
      const before = live.current.chatMessages;
      const leftover = live.current.textChatResponse;
      const shown: AskChatMessage[] = [...before];
      if (leftover.trim() !== "" && !before.some((m) => m.from === "assistant" && m.content === leftover))
        shown.push({ id: assistantMessageId(), content: leftover, from: "assistant", timestamp: new Date(now) });
      const userMessage: AskChatMessage = { id: userMessageId(), content, from: "user", timestamp: new Date(now) };
      const filling: AskChatMessage = { id: assistantMessageId(), content: "", from: "assistant", timestamp: new Date(now) };
      fillingId.current = filling.id;
      const withNew = [...shown, userMessage, filling];
      replaceMessages(() => withNew);
      live.current.isTextChatting = true;
      setIsTextChatting(true);
      answer.current = "";
      setTextChatResponse("");
      live.current.inputText = "";
      setInputText("");

      if (isInputWindow) {
        const firstMessage = shown.length === 0;
        const title = firstMessage ? generateTitle(content) : "";
        const hadActive = activeId.current;
        pendingConversation.current = conversationService
          .persistMessage(hadActive, title, "ask", { role: "user", content, timestamp: now, type: "text" })
          .then(async (conversation: UiConversation) => {
            if (hadActive === null) {
              if (activeId.current === null) setActive(conversation.id);
            } else if (firstMessage && title !== "") {
              await conversationService.renameConversation(hadActive, title).catch(() => {});
            }
            return conversation.id;
          })
          .catch((error: unknown) => {
            logger.error("Failed to persist user message", {}, error);
            return null;
          });
      }

      try {
        const request: ChatMessage[] = withNew
          .filter((m) => m.id !== filling.id)
          .map((m) => ({ role: m.from === "user" ? "user" : "assistant", content: m.content }));
        if (contextOn) {
          try {
            const system = await askSystemMessage(capture !== undefined);
            if (system !== "") request.unshift({ role: "system", content: system });
          } catch (error) {
            logger.warn("Failed to fetch Listen context for Ask (continuing without it)", { error: String(error) });
          }
        }
        const { provider, model } = chooseModel();
        const token = await sessionToken();
        if (token === null) throw new Error(NOT_AUTHENTICATED);
        trackEvent("ask.submit", {
          hasListenContext: contextOn,
          hasHistory: request.filter((m) => m.role !== "system").length > 1,
          provider,
          model: model ?? "gpt-4o-mini",
        });
        if (capture) {
          await chatApi.streamVisionChat(question, capture.image, token, VISION_MAX_TOKENS, {
            messages: trimVisionHistory(request),
            capturedAt: capture.capturedAt,
          });
        } else if (provider === "anthropic" && model !== undefined) {
          await chatApi.streamClaudeChat(request, token, model);
        } else {
          await chatApi.streamChat(request, token, model);
        }
        setTimeout(() => {
          if (requestNumber.current !== mine || !sending.current) return;
          logger.warn("[Ask] stream finished but text-chat-end was not handled; unblocking");
          const id = fillingId.current;
          if (id !== null) replaceMessages((list) => list.filter((m) => m.id !== id || m.content !== ""));
          sending.current = false;
          withCapture.current = false;
          fillingId.current = null;
          answer.current = "";
          setTextChatResponse("");
          live.current.isTextChatting = false;
          setIsTextChatting(false);
        }, ASK_UNBLOCK_DELAY_MS);
      } catch (error) {
        sending.current = false;
        withCapture.current = false;
        logger.error("❌ handleSendText failed", {}, error);
        trackEvent("ask.submit.failure", { stage: "request" });
        const id = fillingId.current;
        const message = textChatErrorMessage(error);
        if (id !== null) replaceMessages((list) => list.map((m) => (m.id === id ? { ...m, content: message } : m)));
        fillingId.current = null;
        answer.current = "";
        setTextChatResponse("");
        live.current.isTextChatting = false;
        setIsTextChatting(false);
        live.current.inputText = question;
        setInputText(question);
      }
    },
    [isInputWindow, replaceMessages, setActive],
  );

  useEffect(() => {
    if (!isInputWindow) return;
    const onChunk = (chunk: string) => {
      if (typeof chunk !== "string" || chunk === "") return;
      answer.current += chunk;
      const text = answer.current;
      const id = fillingId.current;
      // Drawn while the piece's event is handled, so it is on screen in the
      // next frame; the core joins the pieces that come while a page is busy,
      // so this is one drawing per delivery, never a backlog.
      flushSync(() => {
        setTextChatResponse(text);
        if (id !== null) replaceMessages((list) => list.map((m) => (m.id === id ? { ...m, content: text } : m)));
      });
    };
    const onEnd = (end: TextChatEnd & { finishReason?: string }) => {
      sending.current = false;
      live.current.isTextChatting = false;
      setIsTextChatting(false);
      const tokens = totalTokens(end?.usage);
      trackEvent("ask.response.end", {
        reason: "complete",
        hasUsage: tokens !== undefined && tokens !== 0,
        model: end?.model ?? "unknown",
        provider: end?.provider ?? "openai",
      });
      const id = fillingId.current;
      fillingId.current = null;
      const text = answer.current.trim();
      if (withCapture.current && text !== "")
        listenContextApi.updateListenContext({ screenContext: cutText(text, SCREEN_CONTEXT_LIMIT) }).catch(() => {});
      withCapture.current = false;
      answer.current = "";
      setTextChatResponse("");
      if (id === null) return;
      if (text === "") {
        replaceMessages((list) => list.filter((m) => m.id !== id));
        return;
      }
      const metadata = { tokensUsed: tokens, model: end?.model, responseLimited: end?.finishReason === "length" };
      replaceMessages((list) =>
        list.map((m) => (m.id === id ? { id, content: text, from: "assistant", timestamp: new Date(), metadata } : m)),
      );
      void (async () => {
        const conversationId = activeId.current ?? (await (pendingConversation.current ?? Promise.resolve(null)));
        if (conversationId === null) {
          logger.warn("[Ask history] assistant skipped: no conversation id");
          return;
        }
        try {
          const stored = await conversationService.persistMessage(conversationId, "", "ask", {
            role: "assistant",
            content: text,
            timestamp: Date.now(),
            type: "text",
            ...(tokens !== undefined ? { metadata: { tokensUsed: tokens } } : {}),
          });
          if (!stored) logger.warn("[Ask history] assistant persistMessage returned nothing");
        } catch (error) {
          logger.error("Failed to persist assistant message", {}, error);
        }
      })();
    };
    const stops: Promise<UnlistenFn>[] = [chatApi.onChunk(onChunk), chatApi.onEnd(onEnd)].map((p) =>
      p.catch(() => () => {}),
    );
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [isInputWindow, replaceMessages]);

  const loadConversationIntoChat = useCallback(
    (conversation: UiConversation | null) => {
      if (sending.current) return;
      if (conversation === null) {
        replaceMessages(() => []);
        setActive(null);
      } else {
        replaceMessages(() =>
          conversation.messages.map((m) => ({
            id: m.id,
            content: m.content,
            from: m.role === "user" ? "user" : "assistant",
            timestamp: new Date(m.timestamp),
            ...(m.metadata?.tokensUsed !== undefined ? { metadata: { tokensUsed: m.metadata.tokensUsed } } : {}),
          })),
        );
        setActive(conversation.id);
      }
      pendingConversation.current = null;
      setTextChatResponse("");
      live.current.inputText = "";
      setInputText("");
    },
    [replaceMessages, setActive],
  );

  return {
    inputText,
    setInputText,
    textChatResponse,
    setTextChatResponse,
    isTextChatting,
    setIsTextChatting,
    chatMessages,
    setChatMessages,
    includeListenContext,
    setIncludeListenContext,
    activeConversationId,
    handleSendText,
    loadConversationIntoChat,
  };
}

export type AskChat = ReturnType<typeof useAskChat>;

function generateTitle(content: string): string {
  try {
    return conversationService.generateSmartTitle([{ role: "user", content }]);
  } catch {
    return DEFAULT_CONVERSATION_TITLE;
  }
}
