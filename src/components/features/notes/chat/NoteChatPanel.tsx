import { Send, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useToast } from "../../../../contexts/ToastContext";
import type { TranslateFn } from "../../../../i18n";
import { trackEvent } from "../../../../lib/analytics";
import { authApi } from "../../../../lib/api/authApi";
import { chatApi, type ChatMessage } from "../../../../lib/api/chatApi";
import { textChatErrorMessage } from "../../../../lib/errors";
import type { UnlistenFn } from "../../../../lib/ipc";
import { sanitizeNoteHtml } from "../../../richtext/sanitizeNoteHtml";

// "Improve with AI": a short conversation about the open note whose answers
// are whole new bodies for it. Answers stream into the panel; "Apply" hands
// one to the host, which stores it (sanitised) as the note's content.

export const NOTE_CHAT_SYSTEM_PROMPT_HEAD =
  "You are a note-editing assistant helping the user improve a note through conversation. The current note content (HTML) is:";
export const NOTE_CHAT_SYSTEM_PROMPT_TAIL =
  "Respond with the FULL improved note content as simple HTML using <p>, <ul> and <li> tags only — no markdown, no extra commentary, no code fences — so it can be applied directly to replace the note if the user chooses to.";
export const NOT_AUTHENTICATED = "Not authenticated";
export const END_EVENT_GRACE_MS = 1000;

interface PanelMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
}

export function noteChatMessages(noteHtml: string, history: readonly PanelMessage[], input: string): ChatMessage[] {
  return [
    { role: "system", content: `${NOTE_CHAT_SYSTEM_PROMPT_HEAD}\n\n${noteHtml}\n\n${NOTE_CHAT_SYSTEM_PROMPT_TAIL}` },
    ...history.map((m) => ({ role: m.role, content: m.text })),
    { role: "user", content: input },
  ];
}

export interface NoteChatPanelProps {
  t: TranslateFn;
  noteHtml: string;
  onApply: (html: string) => void;
  onClose: () => void;
}

export function NoteChatPanel({ t, noteHtml, onApply, onClose }: NoteChatPanelProps) {
  const tn = (key: string, english: string) => t("notes", key, english);
  const { showToast } = useToast();
  const [messages, setMessages] = useState<PanelMessage[]>([]);
  const [input, setInput] = useState("");
  const [streamingId, setStreamingId] = useState<string | null>(null);
  const streaming = useRef<string | null>(null);
  const end = useRef<HTMLDivElement>(null);
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  useEffect(() => {
    const stops: Promise<UnlistenFn>[] = [
      chatApi.onChunk((text) => {
        const id = streaming.current;
        if (id === null || typeof text !== "string") return;
        setMessages((list) => list.map((m) => (m.id === id ? { ...m, text: m.text + text } : m)));
      }),
      chatApi.onEnd((payload) => {
        if (streaming.current === null) return;
        streaming.current = null;
        setStreamingId(null);
        if (payload && payload.success === false) toastRef.current(textChatErrorMessage(payload.error), "error");
      }),
    ].map((p) => p.catch(() => () => {}));
    return () => {
      streaming.current = null;
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, []);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages]);

  const fail = (error: unknown) => {
    streaming.current = null;
    setStreamingId(null);
    trackEvent("notes.ai_chat_failed");
    toastRef.current(textChatErrorMessage(error), "error");
  };

  const send = async () => {
    const text = input.trim();
    if (streaming.current !== null || text === "") return;
    setInput("");
    trackEvent("notes.ai_chat_used", { turnCount: messages.length });
    const user: PanelMessage = { id: crypto.randomUUID(), role: "user", text };
    const answer: PanelMessage = { id: crypto.randomUUID(), role: "assistant", text: "" };
    const history = messages;
    setMessages([...history, user, answer]);
    streaming.current = answer.id;
    setStreamingId(answer.id);
    try {
      const state = await authApi.getAuthState();
      const token = typeof state?.token === "string" && state.token !== "" ? state.token : null;
      if (token === null) throw new Error(NOT_AUTHENTICATED);
      await chatApi.streamChat(noteChatMessages(noteHtml, history, text), token);
      // The end event travels apart from the answer and may come just after
      // it; a stream whose end never arrives still frees the panel.
      setTimeout(() => {
        if (streaming.current !== answer.id) return;
        streaming.current = null;
        setStreamingId(null);
      }, END_EVENT_GRACE_MS);
    } catch (error) {
      if (streaming.current === answer.id) fail(error);
    }
  };

  const rendered = useMemo(
    () => new Map(messages.filter((m) => m.role === "assistant").map((m) => [m.id, sanitizeNoteHtml(m.text)])),
    [messages],
  );

  return (
    <div
      className="flex h-[360px] flex-col rounded-lg border border-white/10 bg-neutral-900/95 text-sm shadow-xl"
      data-testid="note-chat-panel"
      data-no-drag
    >
      <div className="flex items-center justify-between border-b border-white/10 px-3 py-2">
        <span className="font-medium">{tn("improve_with_ai", "Improve with AI")}</span>
        <button type="button" title={tn("cancel", "Cancel")} aria-label={tn("cancel", "Cancel")} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="min-h-0 flex-1 space-y-2 overflow-y-auto px-3 py-2" data-testid="note-chat-messages">
        {messages.length === 0 && (
          <p className="opacity-60">{tn("chat_hint", "What would you like to change? (optional)")}</p>
        )}
        {messages.map((m) =>
          m.role === "user" ? (
            <div key={m.id} className="ml-8 rounded-md bg-blue-500/20 px-2 py-1 whitespace-pre-wrap" data-role="user">
              {m.text}
            </div>
          ) : (
            <div key={m.id} className="mr-8 rounded-md bg-white/5 px-2 py-1" data-role="assistant">
              {m.text === "" && streamingId === m.id ? (
                <span>…</span>
              ) : (
                <div className="kiru-chat-answer" dangerouslySetInnerHTML={{ __html: rendered.get(m.id) ?? "" }} />
              )}
              {streamingId !== m.id && m.text.trim() !== "" && (
                <button
                  type="button"
                  className="ink-fixed mt-1 rounded bg-blue-600 px-2 py-0.5 text-xs text-white"
                  onClick={() => onApply(m.text)}
                >
                  {tn("apply", "Apply")}
                </button>
              )}
            </div>
          ),
        )}
        <div ref={end} />
      </div>
      <div className="flex items-end gap-2 border-t border-white/10 p-2">
        <textarea
          rows={2}
          value={input}
          placeholder={tn("chat_placeholder", "e.g. make it more concise, add bullet points...")}
          className="min-h-0 flex-1 resize-none rounded-md bg-white/5 px-2 py-1 outline-none"
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              void send();
            }
          }}
        />
        <button
          type="button"
          title={tn("send", "Send")}
          aria-label={tn("send", "Send")}
          className="ink-fixed rounded-md bg-blue-600 p-2 text-white disabled:opacity-40"
          disabled={streamingId !== null || input.trim() === ""}
          onClick={() => void send()}
        >
          <Send size={14} />
        </button>
      </div>
    </div>
  );
}
