import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../i18n/testing";
import { getAppLogger } from "../lib/logger";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { useSettingsStore } from "../stores/settingsStore";
import { useAskChat } from "./useAskChat";

beforeAll(loadEnglishTexts);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeIpc();
  useSettingsStore.getState().setAskModelChoice("gpt");
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

interface Options {
  token?: string | null;
  stream?: (cmd: string, args?: Record<string, unknown>) => unknown;
  conversationId?: string;
}

function setup({ token = "tok", stream = () => null, conversationId = "c1" }: Options = {}) {
  const ipc = installFakeIpc((cmd, args) => {
    switch (cmd) {
      case "get_auth_state":
        return { isAuthenticated: token !== null, token };
      case "stream_chat":
      case "stream_claude_chat":
      case "stream_vision_chat":
        return stream(cmd, args);
      case "persist_conversation_message":
        return { id: (args?.conversationId as string | undefined) ?? conversationId, title: "", type: "ask", createdAt: 1, updatedAt: 1, totalTokens: 0, noteIds: null, tags: null, pinned: false, messages: [] };
      case "get_listen_context":
      case "get_recent_transcript":
        throw new Error(`Command ${cmd} not found`);
      case "get_ask_document_context":
        return null;
      default:
        return null;
    }
  });
  const hook = renderHook(() => useAskChat({ isInputWindow: true }));
  const emit = (event: string, payload?: unknown) => act(async () => void (await ipc.emit(event, payload)));
  return { ipc, hook, emit };
}

const contents = (hook: ReturnType<typeof setup>["hook"]) => hook.result.current.chatMessages.map((m) => [m.from, m.content]);

describe("useAskChat", () => {
  it("a question streams in, ends and both sides are stored in one new conversation", async () => {
    const { ipc, hook, emit } = setup();
    await tick();
    act(() => hook.result.current.setInputText("  What is Kiru?  "));
    await act(async () => void (await hook.result.current.handleSendText()));
    expect(hook.result.current.inputText).toBe("");
    expect(hook.result.current.isTextChatting).toBe(true);
    expect(ipc.callsOf("stream_chat")).toEqual([{ messages: [{ role: "user", content: "What is Kiru?" }], token: "tok" }]);
    const stored = ipc.callsOf("persist_conversation_message");
    expect(stored[0]).toMatchObject({ title: "What is Kiru", conversationType: "ask", message: { role: "user", content: "What is Kiru?" } });
    expect(stored[0]?.conversationId ?? null).toBeNull();

    await emit("text-chat-chunk", "A ");
    await emit("text-chat-chunk", "");
    await emit("text-chat-chunk", "desktop assistant. ");
    expect(hook.result.current.textChatResponse).toBe("A desktop assistant. ");
    expect(contents(hook)).toEqual([["user", "What is Kiru?"], ["assistant", "A desktop assistant. "]]);

    await emit("text-chat-end", { success: true, usage: { total_tokens: 12 }, model: "gpt-4o-mini", finishReason: "length" });
    await tick();
    expect(hook.result.current.isTextChatting).toBe(false);
    expect(hook.result.current.textChatResponse).toBe("");
    expect(hook.result.current.chatMessages[1]).toMatchObject({ content: "A desktop assistant.", metadata: { tokensUsed: 12, responseLimited: true } });
    expect(hook.result.current.activeConversationId).toBe("c1");
    const assistant = ipc.callsOf("persist_conversation_message")[1];
    expect(assistant).toMatchObject({ conversationId: "c1", conversationType: "ask", message: { role: "assistant", content: "A desktop assistant.", tokensUsed: 12 } });

    // The follow-up carries the conversation so far.
    await act(async () => void (await hook.result.current.handleSendText(false, "And?")));
    expect(ipc.callsOf("stream_chat")[1]?.messages).toEqual([
      { role: "user", content: "What is Kiru?" },
      { role: "assistant", content: "A desktop assistant." },
      { role: "user", content: "And?" },
    ]);
    expect(ipc.callsOf("persist_conversation_message")[2]).toMatchObject({ conversationId: "c1", title: "Nouvelle conversation" });
  });

  it("a question sent while an answer streams is ignored and stays in the field", async () => {
    const { ipc, hook, emit } = setup();
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "first")));
    await emit("text-chat-chunk", "partial");
    act(() => hook.result.current.setInputText("second"));
    await act(async () => void (await hook.result.current.handleSendText()));
    expect(ipc.callsOf("stream_chat")).toHaveLength(1);
    expect(hook.result.current.inputText).toBe("second");
    // Loading a conversation meanwhile does nothing either.
    act(() => hook.result.current.loadConversationIntoChat(null));
    expect(contents(hook)).toEqual([["user", "first"], ["assistant", "partial"]]);
  });

  it.each([
    ["signed out", { token: null }, "Error sending the message."],
    ["an expired session", { stream: () => { throw new Error("UNAUTHORIZED: token expired"); } }, "Your session has expired. Please sign in again."],
    ["an exhausted quota", { stream: () => { throw new Error("QUOTA_EXCEEDED"); } }, "You have reached your available AI quota."],
  ])("%s: the answer shows the failure and the question returns to the field", async (_name, options, shown) => {
    const { hook, ipc } = setup(options);
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "hello")));
    await tick();
    expect(contents(hook)).toEqual([["user", "hello"], ["assistant", shown]]);
    expect(hook.result.current.inputText).toBe("hello");
    expect(hook.result.current.isTextChatting).toBe(false);
    expect(ipc.callsOf("persist_conversation_message")).toHaveLength(1);
  });

  it("a command that answered without an end event unblocks after 1,000 ms, not before", async () => {
    const { hook } = setup();
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "hello")));
    await tick(999);
    expect(hook.result.current.isTextChatting).toBe(true);
    await tick(1);
    expect(hook.result.current.isTextChatting).toBe(false);
    expect(contents(hook)).toEqual([["user", "hello"]]);
    expect(getAppLogger().exportLogs()).toContain("[Ask] stream finished but text-chat-end was not handled; unblocking");
  });

  it("an end event before the delay leaves the next question alone", async () => {
    const { ipc, hook, emit } = setup();
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "one")));
    await emit("text-chat-chunk", "1");
    await emit("text-chat-end", { success: true });
    await tick(600);
    await act(async () => void (await hook.result.current.handleSendText(false, "two")));
    await emit("text-chat-chunk", "2");
    await tick(500);
    expect(ipc.callsOf("stream_chat")).toHaveLength(2);
    // The first request's timer found a newer request: the second still streams.
    expect(hook.result.current.isTextChatting).toBe(true);
    expect(contents(hook).at(-1)).toEqual(["assistant", "2"]);
  });

  it("an empty answer removes its message and stores nothing for it", async () => {
    const { ipc, hook, emit } = setup();
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "hello")));
    await emit("text-chat-end", { success: true });
    await tick();
    expect(contents(hook)).toEqual([["user", "hello"]]);
    expect(ipc.callsOf("persist_conversation_message")).toHaveLength(1);
  });

  it("the Claude choices go to stream_claude_chat with their model", async () => {
    useSettingsStore.getState().setAskModelChoice("claude-advanced");
    const { ipc, hook } = setup();
    await tick();
    await act(async () => void (await hook.result.current.handleSendText(false, "hello")));
    expect(ipc.callsOf("stream_claude_chat")).toEqual([{ messages: [{ role: "user", content: "hello" }], token: "tok", model: "claude-sonnet-5" }]);
  });

  it("a listening context, when present, goes first as the system message", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      if (cmd === "get_listen_context") return { description: "Interview at ACME", mode: "interview" };
      if (cmd === "get_recent_transcript") return ["How are you?"];
      if (cmd === "get_ask_document_context") throw new Error("no documents");
      if (cmd === "persist_conversation_message") return { id: "c1", messages: [] };
      return null;
    });
    const { result } = renderHook(() => useAskChat({ isInputWindow: true }));
    await tick();
    await act(async () => void (await result.current.handleSendText(undefined, "hello")));
    expect(ipc.callsOf("get_ask_document_context")).toEqual([{ maxCharacters: 24_000 }]);
    expect(ipc.callsOf("stream_chat")[0]?.messages).toEqual([
      { role: "system", content: "Meeting/context description: Interview at ACME\n\nListen mode: interview\n\nRecent live transcript:\nHow are you?" },
      { role: "user", content: "hello" },
    ]);
  });

  it("a question with a capture goes to the vision request; its answer becomes the screen context", async () => {
    const { ipc, hook, emit } = setup();
    await tick();
    const capture = { image: "data:image/jpeg;base64,AAAA", capturedAt: 1_700_000_000_000 };
    await act(async () => void (await hook.result.current.handleSendText(true, "what is this?", capture)));
    expect(ipc.callsOf("get_ask_document_context")).toEqual([{ maxCharacters: 9_000 }]);
    const [call] = ipc.callsOf("stream_vision_chat");
    expect(call).toMatchObject({ prompt: "what is this?", imageData: capture.image, token: "tok", maxTokens: 3000, capturedAt: capture.capturedAt });
    const messages = call?.messages as { role: string; content: string }[];
    expect(messages).toHaveLength(1);
    expect(messages[0].content).toMatch(/^what is this\?\n\n\[Screen capture: .+\]$/);
    await emit("text-chat-chunk", `${"a".repeat(999)}\u{1F600}tail`);
    await emit("text-chat-end", { success: true });
    expect(ipc.callsOf("update_listen_context")).toEqual([{ context: { screenContext: "a".repeat(999) } }]);
  });

  it("a question too long for the vision request fails before sending and returns to the field", async () => {
    const { ipc, hook } = setup();
    await tick();
    const text = "q".repeat(20_001);
    await act(async () => void (await hook.result.current.handleSendText(false, text, { image: "data:x", capturedAt: 1 })));
    expect(ipc.callsOf("stream_vision_chat")).toHaveLength(0);
    expect(hook.result.current.inputText).toBe(text);
    expect(hook.result.current.isTextChatting).toBe(false);
  });

  it("loading a conversation shows it; the first question of an empty one renames it", async () => {
    const { ipc, hook } = setup();
    await tick();
    const stored = { id: "m1", role: "user", content: "old", timestamp: 5, type: "text", metadata: { tokensUsed: 3 } };
    act(() => hook.result.current.loadConversationIntoChat({ id: "c9", title: "T", createdAt: 1, updatedAt: 1, type: "ask", messages: [stored], metadata: { totalTokens: 0, noteIds: [], tags: [], pinned: false } }));
    expect(hook.result.current.chatMessages).toEqual([{ id: "m1", content: "old", from: "user", timestamp: new Date(5), metadata: { tokensUsed: 3 } }]);
    expect(hook.result.current.activeConversationId).toBe("c9");

    act(() => hook.result.current.loadConversationIntoChat({ id: "c7", title: "Empty", messages: [] } as never));
    await act(async () => void (await hook.result.current.handleSendText(false, "brand new topic")));
    await tick();
    expect(ipc.callsOf("persist_conversation_message")[0]).toMatchObject({ conversationId: "c7", title: "brand new topic" });
    expect(ipc.callsOf("rename_conversation")).toEqual([{ id: "c7", newTitle: "brand new topic" }]);

    act(() => hook.result.current.loadConversationIntoChat(null));
    await tick(1_000);
    act(() => hook.result.current.loadConversationIntoChat(null));
    expect(hook.result.current.chatMessages).toEqual([]);
    expect(hook.result.current.activeConversationId).toBeNull();
  });
});
