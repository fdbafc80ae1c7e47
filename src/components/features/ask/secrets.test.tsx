import { act, cleanup, render, renderHook } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { useAskChat } from "../../../hooks/useAskChat";
import { useUsage } from "../../../hooks/useUsage";
import { loadEnglishTexts } from "../../../i18n/testing";
import { initAnalytics, shutdownAnalyticsForTests, type AnalyticsClient } from "../../../lib/analytics";
import { getAppLogger } from "../../../lib/logger";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { AuthComponent } from "../../common/auth/AuthComponent";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  shutdownAnalyticsForTests();
});

const MARKER = "tok-marker-7b1d93e0";

describe("the session token", () => {
  it("a question, a sign-in and a usage refresh leave it in no log entry, analytics event or page text", async () => {
    const client: AnalyticsClient = { capture: vi.fn(), captureException: vi.fn(), reset: vi.fn() };
    await initAnalytics({ key: "phc_test", host: "http://127.0.0.1:9", loadClient: async () => client });
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: MARKER };
      if (cmd === "stream_chat") throw new Error(`UNAUTHORIZED for ${MARKER.slice(0, 3)}`);
      if (cmd === "refresh_usage_data") throw new Error("boom");
      if (cmd === "persist_conversation_message") return { id: "c1", messages: [] };
      return null;
    });

    const ask = renderHook(() => useAskChat({ isInputWindow: true }));
    await act(async () => void (await ask.result.current.handleSendText(false, "hello")));
    const usage = renderHook(() => useUsage());
    await act(async () => void (await usage.result.current.refreshUsage()));
    const view = render(<AuthComponent />);
    await act(async () => void (await ipc.emit("auth:callback-success", { token: MARKER })));
    await act(async () => {});

    // The token went where it belongs: to the commands.
    expect(ipc.callsOf("stream_chat")[0]).toMatchObject({ token: MARKER });
    expect(ipc.callsOf("refresh_usage_data")[0]).toEqual({ token: MARKER });
    expect(getAppLogger().exportLogs()).not.toContain(MARKER);
    expect(JSON.stringify(vi.mocked(client.capture).mock.calls)).not.toContain(MARKER);
    expect(JSON.stringify(vi.mocked(client.captureException).mock.calls)).not.toContain(MARKER);
    expect(vi.mocked(client.capture).mock.calls.map(([name]) => name)).toContain("ask.submit");
    expect(view.container.textContent).not.toContain(MARKER);
    expect(document.body.innerHTML).not.toContain(MARKER);
  });
});
