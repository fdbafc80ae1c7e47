import { Plus } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "../../i18n";
import { authApi, sessionToken } from "../../lib/api/authApi";
import { chatApi, type ChatMessage } from "../../lib/api/chatApi";
import { errorText } from "../../lib/errors";
import { ChatInterface, type ChatSurfaceMessage } from "../features/chat/ChatInterface";
import { buildSetupSystemPrompt, parseSetupReply, replyBubble, visibleStreamingText } from "./contextSetup";

// The guided way to write the listen context: a short chat with the model,
// which asks only what is missing and finally hands back a summary to apply.

export const GUIDED_INPUT_DRAFT_KEY = "kiru.listen.context.guided-input.draft";

function readDraft(): string {
  try {
    return window.localStorage.getItem(GUIDED_INPUT_DRAFT_KEY) ?? "";
  } catch {
    return "";
  }
}

function writeDraft(text: string | null): void {
  try {
    if (text === null) window.localStorage.removeItem(GUIDED_INPUT_DRAFT_KEY);
    else window.localStorage.setItem(GUIDED_INPUT_DRAFT_KEY, text);
  } catch {
    // Storage refused: the draft only lives in the field.
  }
}

const UNAUTHORIZED = /401|unauthorized/i;

export interface ContextSetupChatProps {
  interviewMode: boolean;
  /** The documents' extracted text, offered to the model in interview mode. */
  documentText: string | null;
  uploading?: boolean;
  onAddAttachment?: () => void;
  /** Receives the ready context; the workspace puts it into the description. */
  onApply: (context: string) => void;
}

let nextId = 0;
const newMessage = (from: ChatSurfaceMessage["from"], content: string): ChatSurfaceMessage => ({
  id: `setup-${++nextId}`,
  content,
  from,
  timestamp: new Date(),
});

export function ContextSetupChat({ interviewMode, documentText, uploading = false, onAddAttachment, onApply }: ContextSetupChatProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const welcome = interviewMode
    ? tl("context.chat_welcome", "Share anything that could help me prepare you for this interview. I’ll ask only if something important is missing.")
    : tl("context.chat_welcome_general", "Describe what you are doing and the result you want. I will only ask about information that would materially improve Listen.");
  const [messages, setMessages] = useState<ChatSurfaceMessage[]>(() => [newMessage("assistant", welcome)]);
  const [input, setInput] = useState(readDraft);
  const [streamed, setStreamed] = useState("");
  const [streaming, setStreaming] = useState(false);
  const [choices, setChoices] = useState<string[]>([]);
  const [readyContext, setReadyContext] = useState<string | null>(null);
  // The event handlers read these without waiting for a render.
  const live = useRef({ streaming: false, text: "" });

  useEffect(() => {
    let mounted = true;
    const unlisten: (() => void)[] = [];
    const keep = (fn: () => void) => (mounted ? unlisten.push(fn) : fn());
    void chatApi
      .onChunk((chunk) => {
        if (!live.current.streaming) return;
        live.current.text += chunk;
        setStreamed(live.current.text);
      })
      .then(keep);
    void chatApi
      .onEnd((end) => {
        if (!live.current.streaming) return;
        live.current.streaming = false;
        setStreaming(false);
        if (!end.success) {
          setStreamed(end.error || "Something went wrong. Please try again.");
          return;
        }
        const reply = parseSetupReply(live.current.text, true);
        if (!reply) {
          setStreamed("I could not understand that response. Please try again.");
          return;
        }
        setMessages((list) => [...list, newMessage("assistant", replyBubble(reply))]);
        setChoices(reply.choices);
        setReadyContext(reply.status === "ready" ? (reply.context ?? null) : null);
        setStreamed("");
      })
      .then(keep);
    return () => {
      mounted = false;
      unlisten.forEach((fn) => fn());
    };
  }, []);

  const fail = (text: string) => {
    live.current.streaming = false;
    setStreaming(false);
    setStreamed(text);
  };

  const send = async () => {
    const text = input.trim();
    if (text === "" || live.current.streaming) return;
    const request: ChatMessage[] = [
      { role: "system", content: buildSetupSystemPrompt(interviewMode ? "interview" : "free", interviewMode ? documentText : null) },
      ...messages.map((m) => ({ role: m.from, content: m.content })),
      { role: "user", content: text },
    ];
    setMessages((list) => [...list, newMessage("user", text)]);
    setInput("");
    writeDraft(null);
    setChoices([]);
    setReadyContext(null);
    live.current = { streaming: true, text: "" };
    setStreamed("");
    setStreaming(true);

    const token = await sessionToken();
    if (token === null) {
      fail("Authentication required");
      return;
    }
    try {
      await chatApi.streamChat(request, token);
    } catch (error) {
      if (!UNAUTHORIZED.test(errorText(error))) {
        fail(errorText(error) || "Unable to send message.");
        return;
      }
      try {
        const fresh = await authApi.refreshToken(token);
        if (typeof fresh !== "string" || fresh === "") throw new Error("Authentication required");
        await authApi.saveToken(fresh);
        await chatApi.streamChat(request, fresh);
      } catch (retryError) {
        fail(errorText(retryError) || "Unable to send message.");
      }
    }
  };

  const shownStream = streaming ? visibleStreamingText(streamed) : streamed;
  const shown = useMemo(
    () => (streaming || shownStream !== "" ? [...messages, { ...newMessage("assistant", shownStream), id: "setup-stream" }] : messages),
    [messages, streaming, shownStream],
  );

  return (
    <ChatInterface
      className="min-h-0 flex-1"
      messages={shown}
      textChatResponse={shownStream}
      isTextChatting={streaming}
      inputText={input}
      setInputText={(text) => {
        setInput(text);
        writeDraft(text);
      }}
      onSubmit={() => void send()}
      placeholder={tl("context.chat_placeholder", "Let's prepare for this interview or meeting together…")}
      neutralUserMessages
      showListenContext={false}
      showModelSelector={false}
      suggestions={choices}
      suggestionVariant="secondary"
      onSuggestionClick={(text) => {
        setInput(text);
        writeDraft(text);
      }}
      inputStartContent={
        interviewMode && onAddAttachment ? (
          <button
            type="button"
            aria-label={tl("context.add_attachment", "Add attachment")}
            disabled={uploading}
            onClick={onAddAttachment}
            className="rounded-full bg-white/10 p-1 disabled:opacity-40"
          >
            <Plus size={14} />
          </button>
        ) : undefined
      }
      extraToolbarContent={
        readyContext !== null && readyContext.trim() !== "" ? (
          <button type="button" onClick={() => onApply(readyContext)} className="ink-fixed rounded-full bg-emerald-700 px-3 py-0.5 text-xs text-white">
            {tl("context.apply_button", "Apply")}
          </button>
        ) : undefined
      }
    />
  );
}
