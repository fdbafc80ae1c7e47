import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../../contexts/ToastContext";
import { installFakeIpc, removeFakeIpc } from "../../../../stores/testing/fakeIpc";
import { DEFAULT_UI_SETTINGS, useSettingsStore } from "../../../../stores/settingsStore";
import { NoteChatPanel, NOTE_CHAT_SYSTEM_PROMPT_HEAD, NOTE_CHAT_SYSTEM_PROMPT_TAIL } from "./NoteChatPanel";
import { loadEnglishTexts } from "../../../../i18n/testing";

const english = (_ns: string, _key: string, text?: string) => text ?? "";

beforeAll(loadEnglishTexts);

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

/** A bridge whose stream_chat waits until the test settles it. */
function chatBridge({ token = "tok" as string | null } = {}) {
  const streams: { resolve: () => void; reject: (e: unknown) => void; args: Record<string, unknown> }[] = [];
  const ipc = installFakeIpc((cmd, args) => {
    if (cmd === "get_auth_state") return { isAuthenticated: token !== null, token };
    if (cmd === "has_notch") return false;
    if (cmd === "stream_chat")
      return new Promise<void>((resolve, reject) => streams.push({ resolve, reject, args: args! }));
    return null;
  });
  return { ipc, streams };
}

function mount(onApply = vi.fn()) {
  useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS, notchNotificationMode: "inApp" } });
  render(
    <ToastProvider>
      <NoteChatPanel t={english} noteHtml="<p>Old</p>" onApply={onApply} onClose={() => {}} />
    </ToastProvider>,
  );
  return onApply;
}

async function type(text: string, key: Partial<KeyboardEvent> = { key: "Enter" }) {
  const box = screen.getByPlaceholderText("e.g. make it more concise, add bullet points...");
  fireEvent.change(box, { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(box, key);
  });
}

describe("NoteChatPanel", () => {
  it("streams an answer into the panel, shows it sanitised and applies its text", async () => {
    const { ipc, streams } = chatBridge();
    const onApply = mount();
    await type("  shorter  ");
    expect(streams).toHaveLength(1);
    expect(streams[0].args).toEqual({
      token: "tok",
      messages: [
        { role: "system", content: `${NOTE_CHAT_SYSTEM_PROMPT_HEAD}\n\n<p>Old</p>\n\n${NOTE_CHAT_SYSTEM_PROMPT_TAIL}` },
        { role: "user", content: "shorter" },
      ],
    });
    expect(screen.getByText("…")).toBeTruthy();
    await act(async () => {
      await ipc.emit("text-chat-chunk", "<p>New");
      await ipc.emit("text-chat-chunk", '<img src=x onerror="window.__hit=1"></p>');
      await ipc.emit("text-chat-end", { success: true });
      streams[0].resolve();
    });
    const answer = document.querySelector('[data-role="assistant"] .kiru-chat-answer')!;
    expect(answer.innerHTML).toBe("<p>New</p>");
    fireEvent.click(screen.getByText("Apply"));
    expect(onApply).toHaveBeenCalledWith('<p>New<img src=x onerror="window.__hit=1"></p>');
  });

  it("refuses a send while streaming and a blank one; Shift+Enter does not send", async () => {
    const { streams } = chatBridge();
    mount();
    await type("   ");
    await type("first", { key: "Enter", shiftKey: true });
    expect(streams).toHaveLength(0);
    await type("first");
    await type("second");
    expect(streams).toHaveLength(1);
  });

  it("a failed call shows the failure text, keeps the empty answer without Apply, and it is sent next time", async () => {
    const { streams } = chatBridge();
    mount();
    await type("one");
    await act(async () => streams[0].reject("QUOTA_EXCEEDED (402 Payment Required)"));
    expect(screen.getByText("You have reached your available AI quota.")).toBeTruthy();
    expect(screen.queryByText("Apply")).toBeNull();
    await type("two");
    expect((streams[1].args.messages as unknown[]).slice(1)).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "" },
      { role: "user", content: "two" },
    ]);
  });

  it("without a session token nothing is sent", async () => {
    const { ipc } = chatBridge({ token: null });
    mount();
    await type("one");
    expect(ipc.callsOf("stream_chat")).toEqual([]);
    expect(screen.getByText("Error sending the message.")).toBeTruthy();
  });
});
