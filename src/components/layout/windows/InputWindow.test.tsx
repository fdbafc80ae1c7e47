import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { useAskChat } from "../../../hooks/useAskChat";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { InputWindow } from "./InputWindow";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const MONITOR = (id: number, name: string) => ({ id, name, width: 1920, height: 1080, primary: id === 1 });

interface Backend {
  monitors?: unknown[];
  permission?: string;
  requestGrants?: boolean;
  stream?: () => unknown;
}

function fakeBackend({ monitors = [MONITOR(1, "Xvfb")], permission = "granted", requestGrants = false, stream = () => null }: Backend = {}) {
  // The window takes the size it is given, as the window manager would.
  let size = { width: 600, height: 440 };
  return installFakeIpc((cmd, args) => {
    switch (cmd) {
      case "get_auth_state":
        return { isAuthenticated: true, token: "tok" };
      case "list_capture_monitors":
        return monitors;
      case "screen_watch_status":
        return { active: false, frames: [], manualFrame: null, error: null };
      case "get_permissions_status":
        return { screen: permission, accessibility: "granted", platform: "linux" };
      case "request_screen_capture_access":
        return requestGrants;
      case "capture_chat_frame":
        return { id: "f1", capturedAt: 1_700_000_000_000 };
      case "screen_watch_image":
        return "data:image/jpeg;base64,AAAA";
      case "stream_chat":
      case "stream_vision_chat":
        return stream();
      case "persist_conversation_message":
        return { id: "c1", messages: [] };
      case "plugin:window|inner_size":
        return size;
      case "plugin:window|set_size":
        size = (args?.value as { Physical: typeof size }).Physical;
        return null;
      case "plugin:window|scale_factor":
        return 1;
      case "get_conversations":
        return [];
      default:
        return null;
    }
  });
}

function AskPage() {
  const chat = useAskChat({ isInputWindow: true });
  return (
    <InputWindow
      inputWindowSizeRef={createRef()}
      chatScrollRef={createRef()}
      chatEndRef={createRef()}
      isTextChatting={chat.isTextChatting}
      textChatResponse={chat.textChatResponse}
      inputText={chat.inputText}
      setInputText={chat.setInputText}
      onSendText={(text, capture) => void chat.handleSendText(chat.includeListenContext, text, capture)}
      includeListenContext={chat.includeListenContext}
      setIncludeListenContext={chat.setIncludeListenContext}
      chatMessages={chat.chatMessages}
      activeConversationId={chat.activeConversationId}
      onConversationSelected={chat.loadConversationIntoChat}
    />
  );
}

function open() {
  render(
    <ToastProvider>
      <AskPage />
    </ToastProvider>,
  );
  return screen.getByRole("textbox", { name: "Ask anything..." }) as HTMLTextAreaElement;
}

const status = () => screen.getByTestId("ask-status").textContent;

describe("the Ask window", () => {
  it("a typed question: Thinking, Responding, then Ready; the answer is drawn as Markdown and runs nothing", async () => {
    const ipc = fakeBackend();
    const field = open();
    expect(screen.getByText("What can I help you with?")).toBeTruthy();
    expect(status()).toBe("Ready");
    fireEvent.change(field, { target: { value: "Explain" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(ipc.callsOf("stream_chat")).toHaveLength(1));
    expect(status()).toBe("Thinking…");
    expect(field.value).toBe("");
    const hostile = '- one\n- two\n\n<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> [x](javascript:window.__pwned=3)';
    await act(async () => void (await ipc.emit("text-chat-chunk", hostile)));
    expect(status()).toBe("Responding…");
    await act(async () => void (await ipc.emit("text-chat-end", { success: true })));
    expect(status()).toBe("Ready");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(document.querySelector("[role=log] img, [role=log] script, [role=log] a[href^='javascript']")).toBeNull();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("Enter does not send while an input method composes, nor with Shift", async () => {
    const ipc = fakeBackend();
    const field = open();
    fireEvent.change(field, { target: { value: "にほん" } });
    fireEvent.keyDown(field, { key: "Enter", keyCode: 229 });
    fireEvent.compositionStart(field);
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.compositionEnd(field);
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    await act(async () => {});
    expect(ipc.callsOf("stream_chat")).toHaveLength(0);
    expect(field.value).toBe("にほん");
  });

  it("opening the history widens the window to 940 and re-places the dock; closing returns to 600", async () => {
    const ipc = fakeBackend();
    open();
    fireEvent.click(screen.getByRole("button", { name: "Open history" }));
    await waitFor(() => expect(ipc.callsOf("dock_reflow")).toHaveLength(1));
    expect(ipc.callsOf("plugin:window|set_size")[0]).toMatchObject({ value: { Physical: { width: 940, height: 440 } } });
    fireEvent.click(screen.getByRole("button", { name: "Close history" }));
    await waitFor(() => expect(ipc.callsOf("dock_reflow")).toHaveLength(2));
    expect(ipc.callsOf("plugin:window|set_size").at(-1)).toMatchObject({ value: { Physical: { width: 600 } } });
  });

  it("one monitor is chosen without asking; Analyze screen sends the capture and the screen stays followed", async () => {
    const ipc = fakeBackend();
    open();
    await waitFor(() => expect(ipc.callsOf("list_capture_monitors").length).toBeGreaterThan(0));
    expect(screen.queryByRole("combobox", { name: "Screen to analyze" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Analyze screen" }));
    await waitFor(() => expect(ipc.callsOf("stream_vision_chat")).toHaveLength(1));
    expect(ipc.callsOf("capture_chat_frame")).toEqual([{ monitorId: 1, maxAgeMs: 1500 }]);
    expect(ipc.callsOf("start_screen_watch")).toEqual([{ monitorId: 1 }]);
    expect(ipc.callsOf("stream_vision_chat")[0]).toMatchObject({ imageData: "data:image/jpeg;base64,AAAA", capturedAt: 1_700_000_000_000 });
    expect(String(ipc.callsOf("stream_vision_chat")[0]?.prompt)).toMatch(/^Analyze this screen\./);
    // The question now goes to the vision request whatever the model choice: the choice is hidden.
    expect(screen.queryByRole("button", { name: "Model" })).toBeNull();
    // New conversation stops the watch before anything is loaded.
    await act(async () => void (await ipc.emit("text-chat-end", { success: true })));
    fireEvent.click(screen.getByRole("button", { name: "New conversation" }));
    await waitFor(() => expect(ipc.callsOf("stop_screen_watch").length).toBeGreaterThan(0));
    await waitFor(() => expect(screen.getByRole("button", { name: "Model" })).toBeTruthy());
  });

  it("Analyze screen: the log names the button, not the prompt sent; the answer's marked code is drawn as a code block", async () => {
    const ipc = fakeBackend();
    open();
    await waitFor(() => expect(ipc.callsOf("list_capture_monitors").length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole("button", { name: "Analyze screen" }));
    await waitFor(() => expect(ipc.callsOf("stream_vision_chat")).toHaveLength(1));
    const sent = ipc.callsOf("stream_vision_chat")[0] as { prompt: string; messages: { role: string; content: string }[] };
    expect(sent.prompt).toMatch(/^Analyze this screen\. If it contains a question or task/);
    expect(sent.messages.at(-1)?.content).toMatch(/^Analyze this screen\..*\n\n\[Screen capture: .+\]$/s);
    const log = screen.getByRole("log");
    const bubble = log.querySelector("[data-from=user]")?.lastElementChild;
    expect(bubble?.textContent).toMatch(/^Analyze screen\n\n\[Screen capture: .+\]$/);
    expect(log.textContent).not.toContain("Analyze this screen");

    await act(async () => void (await ipc.emit("text-chat-chunk", "Here is the fix:\n>>>CODE\nconst total = a + b;\n")));
    await act(async () => void (await ipc.emit("text-chat-chunk", "<<<CODE\nThat is all.")));
    await act(async () => void (await ipc.emit("text-chat-end", { success: true })));
    await waitFor(() => expect(log.querySelector("pre")?.textContent).toContain("const total = a + b;"));
    expect(log.textContent).not.toMatch(/>>>CODE|<<<CODE/);
    expect(log.textContent).toContain("That is all.");
  });

  it("two monitors and none chosen: the list is highlighted, a warning shown, nothing sent, the field kept", async () => {
    const ipc = fakeBackend({ monitors: [MONITOR(1, "Left"), MONITOR(2, "Right")] });
    const field = open();
    const list = (await screen.findByRole("combobox", { name: "Screen to analyze" })) as HTMLSelectElement;
    expect([...list.options].map((o) => o.textContent)).toEqual(["Screen to analyze", "1. Left · 1920×1080", "2. Right · 1920×1080"]);
    fireEvent.change(field, { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze screen" }));
    expect(await screen.findByText("Choose a screen first.")).toBeTruthy();
    expect(list.className).toContain("ring");
    expect(ipc.callsOf("stream_vision_chat")).toHaveLength(0);
    expect(ipc.callsOf("capture_chat_frame")).toHaveLength(0);
    expect(field.value).toBe("draft");
  });

  it("a refused screen permission shows the long toast whose action opens the screen settings", async () => {
    const ipc = fakeBackend({ permission: "denied" });
    const field = open();
    fireEvent.change(field, { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze screen" }));
    expect(await screen.findByText(/^Screen unavailable\./)).toBeTruthy();
    expect(ipc.callsOf("request_screen_capture_access")).toHaveLength(1);
    expect(ipc.callsOf("capture_chat_frame")).toHaveLength(0);
    expect(field.value).toBe("draft");
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    await waitFor(() => expect(ipc.callsOf("open_settings_pane")).toEqual([{ kind: "screen" }]));
  });
});
