import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../contexts/ToastContext";
import { loadEnglishTexts } from "../../i18n/testing";
import { DEFAULT_UI_SETTINGS, useSettingsStore } from "../../stores/settingsStore";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { ListenContextWorkspace } from "../features/listen/ListenContextWorkspace";
import {
  ATTACHMENT_ADDENDUM,
  BASE_PROMPT,
  FREE_MODE_PROMPT,
  INTERVIEW_MODE_PROMPT,
  buildSetupSystemPrompt,
  parseSetupReply,
  visibleStreamingText,
  type SetupReply,
} from "./contextSetup";

beforeAll(loadEnglishTexts);
beforeEach(() => window.localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("reading the assistant's replies", () => {
  const ready = '{"message":"This context is ready to use in Listen.","status":"ready","choices":["A",1,"B"],"context":"Backend interview at Acme"}';
  it.each<[string, string, boolean, SetupReply | null]>([
    ["fenced json, any case", "```JSON\n" + ready + "\n```", true, { message: "This context is ready to use in Listen.", status: "ready", choices: ["A", "B"], context: "Backend interview at Acme" }],
    ["prose around the object", 'Sure! {"message":"Which role?","choices":["Backend","Frontend"]} hope it helps', true, { message: "Which role?", status: "needs_input", choices: ["Backend", "Frontend"] }],
    ["an unknown status is needs_input, choices not a list", '{"message":"m","status":"done","choices":"x"}', true, { message: "m", status: "needs_input", choices: [] }],
    ["escaped underscores", '{"message":"use snake\\_case"}', true, { message: "use snake_case", status: "needs_input", choices: [] }],
    ["plain text, final", "  Got it, a design review.  ", true, { message: "Got it, a design review.", status: "needs_input", choices: [] }],
    ["plain text, not final", "Got it", false, null],
    ["broken json, final", '{"message": "half', true, null],
    ["json without a text message", '{"message":42,"status":"ready"}', true, null],
    ["empty, final", "   ", true, null],
  ])("%s", (_name, raw, final, expected) => {
    expect(parseSetupReply(raw, final)).toEqual(expected);
  });

  it.each([
    ["plain text shows as it comes", "Tell me", "Tell me"],
    ["half an object shows nothing", '{"message":"Wh', ""],
    ["a fence shows nothing until readable", "```json\n{", ""],
    ["a readable object shows its message", '{"message":"Which role?","choices":[]}', "Which role?"],
  ])("while streaming: %s", (_name, raw, shown) => {
    expect(visibleStreamingText(raw)).toBe(shown);
  });
});

describe("the system prompt", () => {
  it.each<[string, "interview" | "free", string | null, string]>([
    ["free mode ignores documents", "free", "CV text", `${BASE_PROMPT}\n\n${FREE_MODE_PROMPT}`],
    ["interview without documents", "interview", null, `${BASE_PROMPT}\n\n${INTERVIEW_MODE_PROMPT}`],
    ["interview with blank documents", "interview", "  \n ", `${BASE_PROMPT}\n\n${INTERVIEW_MODE_PROMPT}`],
    ["interview with documents, trimmed", "interview", "  Jane Doe, engineer \n", `${BASE_PROMPT}\n\n${INTERVIEW_MODE_PROMPT}${ATTACHMENT_ADDENDUM}Jane Doe, engineer`],
  ])("%s", (_name, mode, documents, expected) => {
    expect(buildSetupSystemPrompt(mode, documents)).toBe(expected);
  });

  it("keeps only the first 8000 UTF-16 units of the documents", () => {
    const text = "é".repeat(7999) + "😀" + "ZQXJ";
    const prompt = buildSetupSystemPrompt("interview", text);
    expect(prompt.endsWith("é".repeat(7999) + "\ud83d")).toBe(true);
    expect(prompt).not.toContain("ZQXJ");
  });

  it("asks for the reply shape the reader understands", () => {
    expect(BASE_PROMPT).toContain('{"message":"string","status":"needs_input"|"ready","choices":["string"],"context":"string"}');
  });
});

type Answer = (cmd: string, args?: Record<string, unknown>) => unknown;

function mountGuided(answer: Answer, interview = true, token: string | null = "tok") {
  useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS, notchNotificationMode: "inApp" } });
  window.localStorage.setItem("kiru.listen.context.view.draft", "assistant");
  const ipc = installFakeIpc((cmd, args) => {
    if (cmd === "has_notch") return false;
    if (cmd === "get_auth_state") return { isAuthenticated: token !== null, token };
    return answer(cmd, args);
  });
  render(
    <ToastProvider>
      <ListenContextWorkspace interviewMode={interview} onSave={async () => {}} onClear={async () => {}} onClose={() => {}} />
    </ToastProvider>,
  );
  return ipc;
}

async function say(text: string) {
  const field = await screen.findByLabelText("Let's prepare for this interview or meeting together…");
  fireEvent.change(field, { target: { value: text } });
  await act(async () => void fireEvent.click(screen.getByLabelText("Send")));
}

describe("the guided assistant", () => {
  it("sends the conversation, shows a ready context and applies it to the description", async () => {
    const ipc = mountGuided((cmd) => (cmd === "get_resume_context" ? "Resume: Jane" : null));
    await screen.findByText(/Share anything that could help me prepare you/);
    await say("  Backend interview at Acme  ");
    await waitFor(() => expect(ipc.callsOf("stream_chat")).toHaveLength(1));
    const sent = ipc.callsOf("stream_chat")[0] as { messages: { role: string; content: string }[]; token: string };
    expect(sent.token).toBe("tok");
    expect(sent.messages.map((m) => m.role)).toEqual(["system", "assistant", "user"]);
    expect(sent.messages[0].content.endsWith(`${ATTACHMENT_ADDENDUM}Resume: Jane`)).toBe(true);
    expect(sent.messages[2].content).toBe("Backend interview at Acme");
    expect(window.localStorage.getItem("kiru.listen.context.guided-input.draft")).toBeNull();

    await act(async () => {
      await ipc.emit("text-chat-chunk", '```json\n{"message":"This context is ready to use in Listen.",');
      await ipc.emit("text-chat-chunk", '"status":"ready","choices":["Not now"],"context":" Backend role at Acme, Go and SQL. "}\n```');
    });
    expect(screen.queryByText(/Backend role at Acme/)).toBeNull();
    await act(async () => void (await ipc.emit("text-chat-end", { success: true })));
    expect(screen.getByText(/Backend role at Acme, Go and SQL\./).textContent).toContain("Backend role at Acme, Go and SQL.");
    expect(screen.getByText(/This context is ready to use in Listen\./)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect((screen.getByLabelText("Let's prepare for this interview or meeting together…") as HTMLTextAreaElement).value).toBe("Not now");

    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    const description = (await screen.findByPlaceholderText(/Role, company, technologies/)) as HTMLTextAreaElement;
    expect(description.value).toBe(" Backend role at Acme, Go and SQL. ");
    expect(window.localStorage.getItem("kiru.listen.context.description.draft")).toBe(" Backend role at Acme, Go and SQL. ");
    expect(window.localStorage.getItem("kiru.listen.context.view.draft")).toBe("editor");
  });

  it("retries once with a refreshed token after an authorization failure, and stores it", async () => {
    let calls = 0;
    const ipc = mountGuided((cmd) => {
      if (cmd === "stream_chat" && ++calls === 1) throw "HTTP 401: Unauthorized";
      if (cmd === "refresh_token") return "fresh";
      return null;
    }, false);
    await say("Planning meeting");
    await waitFor(() => expect(ipc.callsOf("stream_chat")).toHaveLength(2));
    expect(ipc.callsOf("refresh_token")).toEqual([{ token: "tok" }]);
    expect(ipc.callsOf("save_token")).toEqual([{ token: "fresh" }]);
    const [first, second] = ipc.callsOf("stream_chat") as { messages: unknown; token: string }[];
    expect(second).toEqual({ ...first, token: "fresh" });
    expect(first.messages).toEqual(expect.arrayContaining([{ role: "system", content: `${BASE_PROMPT}\n\n${FREE_MODE_PROMPT}` }]));
  });

  it.each<[string, Answer | null, { success: boolean; error?: string } | null, string | null, string]>([
    ["no token", null, null, null, "Authentication required"],
    ["a failing call shows its text", (cmd) => { if (cmd === "stream_chat") throw "backend unavailable"; return null; }, null, null, "backend unavailable"],
    ["a failing call without text", (cmd) => { if (cmd === "stream_chat") throw ""; return null; }, null, null, "Unable to send message."],
    ["a failed retry", (cmd) => { if (cmd === "stream_chat" || cmd === "refresh_token") throw "401 unauthorized"; return null; }, null, null, "401 unauthorized"],
    ["a failed stream with its error", () => null, { success: false, error: "Quota exceeded" }, "partial", "Quota exceeded"],
    ["a failed stream without error", () => null, { success: false }, null, "Something went wrong. Please try again."],
    ["an unreadable final reply", () => null, { success: true }, '{"message": "cut', "I could not understand that response. Please try again."],
    ["a plain final reply", () => null, { success: true }, "Thanks, noted.", "Thanks, noted."],
  ])("%s", async (_name, answer, end, streamed, shown) => {
    const ipc = answer === null ? mountGuided(() => null, true, null) : mountGuided(answer);
    await say("Hello");
    if (end) {
      await waitFor(() => expect(ipc.callsOf("stream_chat")).toHaveLength(1));
      await act(async () => {
        if (streamed !== null) await ipc.emit("text-chat-chunk", streamed);
        await ipc.emit("text-chat-end", end);
      });
    }
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByText("Hello")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
  });
});
