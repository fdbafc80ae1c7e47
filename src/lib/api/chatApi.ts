import { currentWindow, invokeCommand, type UnlistenFn } from "../ipc";
import { definedArgs } from "./args";

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

/** The payload of "text-chat-end". */
export interface TextChatEnd {
  success: boolean;
  error?: string | null;
  usage?: unknown;
  model?: string;
  provider?: string;
}

// The chat events reach only the window that asked; the subscriptions are
// the page's own window's.
export const chatApi = {
  /** Settles when the stream is over; its text arrives first as "text-chat-chunk" events. */
  streamChat: async (messages: ChatMessage[], token: string, model?: string, feature?: string): Promise<void> => {
    await invokeCommand("stream_chat", definedArgs({ messages, token, model, feature }));
  },
  streamClaudeChat: async (messages: ChatMessage[], token: string, model: string, feature?: string): Promise<void> => {
    await invokeCommand("stream_claude_chat", definedArgs({ messages, token, model, feature }));
  },
  /** A question about a picture (a data URL); a follow-up carries the conversation so far and the capture time. */
  streamVisionChat: async (
    prompt: string,
    imageData: string,
    token: string,
    maxTokens?: number,
    options: { messages?: ChatMessage[]; capturedAt?: number } = {},
  ): Promise<void> => {
    await invokeCommand(
      "stream_vision_chat",
      definedArgs({ prompt, imageData, token, maxTokens, messages: options.messages, capturedAt: options.capturedAt }),
    );
  },
  onChunk: async (handler: (text: string) => void): Promise<UnlistenFn> =>
    await currentWindow().listen<string>("text-chat-chunk", (event) => handler(event.payload)),
  onEnd: async (handler: (end: TextChatEnd) => void): Promise<UnlistenFn> =>
    await currentWindow().listen<TextChatEnd>("text-chat-end", (event) => handler(event.payload)),
};
