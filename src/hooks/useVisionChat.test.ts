import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../i18n/testing";
import { trackEvent } from "../lib/analytics";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { VISION_ANSWER_KEY, useVisionFrame } from "./useVisionChat";

vi.mock("../lib/analytics", async (original) => ({ ...(await original<typeof import("../lib/analytics")>()), trackEvent: vi.fn() }));
const visionEvents = () => vi.mocked(trackEvent).mock.calls.filter(([name]) => name.startsWith("vision."));

beforeAll(loadEnglishTexts);
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const IMAGE = "data:image/jpeg;base64,/9j/AAAA";

interface Options {
  token?: string | null;
  capture?: () => unknown;
  isContextWindow?: boolean;
}

function setup({ token = "tok", capture = () => IMAGE, isContextWindow = true }: Options = {}) {
  // Each analysis waits until the test ends its stream, as the command answers only when the reply is over.
  const streams: { resolve: () => void; reject: (text: string) => void }[] = [];
  const ipc = installFakeIpc((cmd) => {
    switch (cmd) {
      case "get_auth_state":
        return { isAuthenticated: token !== null, token };
      case "capture_screen":
        return capture();
      case "stream_vision_chat":
        return new Promise<null>((resolve, reject) => streams.push({ resolve: () => resolve(null), reject }));
      default:
        return null;
    }
  });
  const hook = renderHook(() => useVisionFrame(isContextWindow));
  const emit = (event: string, payload?: unknown) => act(async () => void (await ipc.emit(event, payload)));
  const finish = async (n = 0) => {
    await emit("text-chat-end", { success: true });
    await act(async () => streams[n].resolve());
  };
  return { ipc, hook, emit, streams, finish };
}

const state = (hook: ReturnType<typeof setup>["hook"]) => {
  const { isCapturing, isAnalyzing, chatResponse, error } = hook.result.current;
  return { isCapturing, isAnalyzing, chatResponse, error };
};

describe("useVisionFrame on the context page", () => {
  it("analyses the screen 500 ms after mounting, streams the answer in and keeps it for the next page", async () => {
    const { ipc, hook, emit, finish } = setup();
    await tick(499);
    expect(ipc.callsOf("capture_screen")).toHaveLength(0);
    await tick(1);
    expect(ipc.callsOf("stream_vision_chat")).toEqual([
      { prompt: expect.stringContaining("Analyze this screen"), imageData: IMAGE, token: "tok", maxTokens: 3000 },
    ]);
    expect(state(hook)).toEqual({ isCapturing: false, isAnalyzing: true, chatResponse: "", error: null });

    await emit("text-chat-chunk", "Run ");
    await emit("text-chat-chunk", "");
    await emit("text-chat-chunk", ">>>CODE\nls\n");
    expect(hook.result.current.chatResponse).toBe("Run >>>CODE\nls\n");
    expect(localStorage.getItem(VISION_ANSWER_KEY)).toBe("Run >>>CODE\nls\n");

    await finish();
    expect(state(hook)).toEqual({ isCapturing: false, isAnalyzing: false, chatResponse: "Run >>>CODE\nls\n", error: null });
    await tick(5000);
    expect(ipc.callsOf("capture_screen")).toHaveLength(1);

    // A second page starts from the stored answer.
    hook.unmount();
    const again = renderHook(() => useVisionFrame(false));
    expect(again.result.current.chatResponse).toBe("Run >>>CODE\nls\n");
  });

  it("a question asked while one runs is dropped; a prompt of its own is sent as typed, a blank one as the default", async () => {
    const { ipc, hook, finish } = setup();
    await tick(500);
    await act(async () => void (await hook.result.current.handleAnalyzeWithPrompt("What is this?")));
    expect(ipc.callsOf("stream_vision_chat")).toHaveLength(1);
    await finish(0);

    void act(() => void hook.result.current.handleAnalyzeWithPrompt("  What is this?  "));
    await tick();
    expect(ipc.callsOf("stream_vision_chat")[1]).toMatchObject({ prompt: "What is this?" });
    await finish(1);

    void act(() => void hook.result.current.handleAnalyzeWithPrompt("   "));
    await tick();
    expect(ipc.callsOf("stream_vision_chat")[2]?.prompt).toMatch(/^Analyze this screen/);
  });

  it.each([
    ["a refused capture", { capture: () => { throw new Error("no display"); } }, "Screen unavailable.", 0],
    ["signed out", { token: null }, "Error sending the message.", 0],
  ])("%s: the reason shown, the view free again", async (_name, options, reason, streamed) => {
    const { ipc, hook } = setup(options);
    await tick(500);
    expect(hook.result.current.error).toContain(reason);
    expect(state(hook)).toMatchObject({ isCapturing: false, isAnalyzing: false });
    expect(ipc.callsOf("stream_vision_chat")).toHaveLength(streamed);
  });

  it.each([
    ["an answer", {}, async (s: ReturnType<typeof setup>) => {
      await s.emit("text-chat-chunk", "Four.");
      await s.finish(1);
    }, [
      ["vision.capture_analyze_started", { isFollowUpPrompt: true }],
      ["vision.analysis_completed", { reason: "complete", responseLength: 5 }],
    ]],
    ["a failed stream", {}, (s: ReturnType<typeof setup>) => act(async () => s.streams[1].reject("boom")), [
      ["vision.capture_analyze_started", { isFollowUpPrompt: true }],
      ["vision.analysis_completed", { reason: "error", responseLength: 0 }],
      ["vision.analysis_failed", { stage: "capture_or_stream" }],
    ]],
  ] as const)("a typed question with %s records its analytics", async (_name, options, end, events) => {
    const s = setup(options);
    await tick(500);
    await s.finish(0);
    vi.mocked(trackEvent).mockClear();
    try {
      void act(() => void s.hook.result.current.handleAnalyzeWithPrompt("How much?"));
      await tick();
      await end(s);
      await tick();
      expect(visionEvents()).toEqual(events);
    } finally {
      s.hook.unmount();
    }
  });

  it("the automatic analysis of a refused capture records the failure's stage", async () => {
    vi.mocked(trackEvent).mockClear();
    const { hook } = setup({ capture: () => { throw new Error("no display"); } });
    try {
      await tick(500);
      expect(visionEvents()).toEqual([
        ["vision.capture_analyze_started", { isFollowUpPrompt: false }],
        ["vision.analysis_failed", { stage: "permission" }],
      ]);
    } finally {
      hook.unmount();
    }
  });

  it("a refused request shows the session text and frees the view", async () => {
    const { hook, streams } = setup();
    await tick(500);
    await act(async () => streams[0].reject("UNAUTHORIZED"));
    expect(state(hook)).toMatchObject({ isAnalyzing: false, error: "Your session has expired. Please sign in again." });
  });

  it("the context window hidden forgets the answer; other windows' visibility changes nothing", async () => {
    localStorage.setItem(VISION_ANSWER_KEY, "old answer");
    const { hook, emit } = setup();
    act(() => hook.result.current.setActiveConversationId("v1"));
    await emit("window-visibility-changed", { window: "input", visible: false });
    await emit("window-visibility-changed", { window: "context", visible: true });
    expect(hook.result.current.chatResponse).toBe("old answer");
    await emit("window-visibility-changed", { window: "context", visible: false });
    expect(hook.result.current.chatResponse).toBe("");
    expect(hook.result.current.activeConversationId).toBeNull();
    expect(localStorage.getItem(VISION_ANSWER_KEY)).toBeNull();
  });
});

describe("useVisionFrame on other pages", () => {
  it("starts nothing and ignores the page's chat chunks, which belong to the Ask conversation", async () => {
    localStorage.setItem(VISION_ANSWER_KEY, "kept");
    const { ipc, hook, emit } = setup({ isContextWindow: false });
    await tick(2000);
    await emit("text-chat-chunk", "Ask text");
    await emit("window-visibility-changed", { window: "context", visible: false });
    expect(ipc.callsOf("capture_screen")).toHaveLength(0);
    expect(hook.result.current.chatResponse).toBe("kept");
    expect(ipc.listenerCount("text-chat-chunk")).toBe(0);
  });
});
