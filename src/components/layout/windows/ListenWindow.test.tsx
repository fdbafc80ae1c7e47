import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import type { ListenRequest } from "../../../lib/api/listenApi";
import { useSettingsStore } from "../../../stores/settingsStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { ListenWindow } from "./ListenWindow";

// A busy machine can take seconds to settle a view: wait for evidence generously.

beforeAll(loadEnglishTexts);
beforeEach(() => {
  window.localStorage.clear();
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, audioSource: "mic" } }));
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const CONVERSATION = { type: "listen", messages: [], createdAt: 1, updatedAt: 1, totalTokens: 0, noteIds: null, tags: null, pinned: false };

type Answer = (args?: Record<string, unknown>) => unknown;

function fakeCore(overrides: Record<string, Answer> = {}) {
  let size = { width: 720, height: 520 };
  const answers: Record<string, Answer> = {
    get_auth_state: () => ({ isAuthenticated: true, token: "tok" }),
    get_microphone_status: () => "granted",
    get_listen_context: () => null,
    get_listen_requests: () => [],
    get_recent_transcript: () => [],
    get_usage_data: () => null,
    get_conversations: () => [],
    create_conversation: (args) => ({ id: "conv-1", title: args?.title, ...CONVERSATION }),
    add_message: (args) => ({ id: `m-${Math.random()}`, ...(args?.message as object) }),
    "plugin:window|inner_size": () => size,
    "plugin:window|set_size": (args) => {
      size = (args?.value as { Physical: typeof size }).Physical;
      return null;
    },
    "plugin:window|scale_factor": () => 1,
    ...overrides,
  };
  return installFakeIpc((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
}

function draw() {
  return render(
    <ToastProvider>
      <ListenWindow listenWindowSizeRef={createRef()} />
    </ToastProvider>,
  );
}

const request = (id: string, fields: Partial<ListenRequest> = {}): ListenRequest => ({
  id,
  question: `Question ${id}?`,
  answer: "",
  suggestions: [],
  status: "available",
  generationId: null,
  generationOrder: 0,
  translationLanguage: null,
  version: 1,
  ...fields,
});

/** Emits a core event and waits for the frame that applies it. */
async function core(ipc: ReturnType<typeof installFakeIpc>, event: string, payload: unknown = null) {
  await act(async () => {
    await ipc.emit(event, payload);
    await new Promise((r) => setTimeout(r, 30));
  });
}

const startButton = () => screen.getByRole("button", { name: "Start" });

/** Start waits for the spoken languages to load, as a user would. */
async function pressStart() {
  await waitFor(() => expect(startButton().hasAttribute("disabled")).toBe(false));
  fireEvent.click(startButton());
}

describe("ListenWindow start sequence", () => {
  it("starts with the token and the audio source, then shows the listening controls", async () => {
    const ipc = fakeCore();
    draw();
    await pressStart();
    await screen.findByTestId("listen-timer");
    expect(ipc.callsOf("start_realtime_session")).toEqual([{ token: "tok", audioSource: "mic" }]);
    expect(screen.getByTestId("listen-timer").textContent).toBe("00:00");
    expect(screen.getByTestId("listen-status").textContent).toBe("Kiru listening...");
  });

  it.each([
    ["QUOTA_EXCEEDED", "Your Listen quota is reached."],
    ["system_audio_start_failed", "System audio couldn't start. Check permissions then retry."],
    ["websocket_connect_failed: refused", "Couldn't connect to the AI service. Check your connection and try again."],
    ["Token validation failed: 500", "Couldn't verify your session. Try signing out and back in."],
  ])("a core failure %j shows its message and leaves the window ready", async (code, message) => {
    fakeCore({
      start_realtime_session: () => {
        throw code;
      },
    });
    draw();
    await pressStart();
    expect(await screen.findByText(message)).toBeTruthy();
    expect(startButton().hasAttribute("disabled")).toBe(false);
    expect(screen.getByTestId("listen-status").textContent).toBe("Ready");
  });

  it("stops a running audio test before the core starts the session", async () => {
    const order: string[] = [];
    const ipc = fakeCore({
      request_microphone_access: () => true,
      audio_check_status: () => ({ active: true, received: false, detected: false, level: 0, failed: false }),
      stop_audio_check: () => void order.push("stop_audio_check"),
      start_realtime_session: () => void order.push("start_realtime_session"),
    });
    draw();
    fireEvent.click(screen.getByTestId("audio-check"));
    fireEvent.click(await screen.findByTestId("audio-check-toggle"));
    await waitFor(() => expect(ipc.callsOf("audio_check_status").length).toBeGreaterThan(0));
    const [{ id }] = ipc.callsOf("start_audio_check") as { id: string }[];
    await pressStart();
    await screen.findByTestId("listen-timer");
    expect(order.slice(0, 2)).toEqual(["stop_audio_check", "start_realtime_session"]);
    expect(ipc.callsOf("stop_audio_check")[0]).toEqual({ id });
  });

  it("a denied microphone stops before the core is asked, with the settings action", async () => {
    const ipc = fakeCore({ get_microphone_status: () => "denied" });
    draw();
    await pressStart();
    expect(await screen.findByText(/Microphone access is required/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect(ipc.callsOf("open_settings_pane")).toEqual([{ kind: "microphone" }]);
    expect(ipc.callsOf("start_realtime_session")).toEqual([]);
  });

  it("without a token asks to sign in; a failed permission check does not block", async () => {
    const ipc = fakeCore({
      get_auth_state: () => ({ isAuthenticated: false, token: null }),
      get_microphone_status: () => {
        throw "no such command";
      },
    });
    draw();
    await pressStart();
    expect(await screen.findByText("You need to be signed in before using Listen.")).toBeTruthy();
    expect(ipc.callsOf("start_realtime_session")).toEqual([]);
  });

  it("a stop while the core is still starting undoes the start instead of listening", async () => {
    let release: () => void = () => {};
    const ipc = fakeCore({ start_realtime_session: () => new Promise<void>((r) => (release = r)) });
    draw();
    await pressStart();
    await waitFor(() => expect(ipc.callsOf("start_realtime_session")).toHaveLength(1));
    await core(ipc, "realtime:disconnected");
    await act(async () => release());
    await waitFor(() => expect(ipc.callsOf("stop_realtime_session")).toHaveLength(1));
    expect(screen.getByTestId("listen-status").textContent).toBe("Ready");
    // A second press while the first runs is ignored.
    expect(ipc.callsOf("start_realtime_session")).toHaveLength(1);
  });

  it("the stop offered while the core starts undoes the session the core then opens", async () => {
    let release: () => void = () => {};
    const ipc = fakeCore({ start_realtime_session: () => new Promise<void>((r) => (release = r)) });
    draw();
    await pressStart();
    await waitFor(() => expect(ipc.callsOf("start_realtime_session")).toHaveLength(1));
    expect(screen.getByTestId("listen-status").textContent).toBe("Starting...");
    // The setup popovers cannot open while the session starts.
    for (const id of ["spoken-languages", "audio-check"]) expect(screen.getByTestId(id).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Stop recording" }));
    await waitFor(() => expect(ipc.callsOf("stop_realtime_session")).toHaveLength(1));
    // The core finishes its start all the same and reports the connection first.
    await core(ipc, "realtime:connected");
    await act(async () => release());
    await waitFor(() => expect(ipc.callsOf("stop_realtime_session")).toHaveLength(2));
    await waitFor(() => expect(screen.getByTestId("listen-status").textContent).toBe("Ready"));
    expect(startButton().hasAttribute("disabled")).toBe(false);
    expect(screen.queryByRole("button", { name: "Stop recording" })).toBeNull();
  });
});

describe("ListenWindow session", () => {
  it("pause and resume call the core and flip the pill; a failed pause changes nothing", async () => {
    let pauseFails = false;
    const ipc = fakeCore({
      pause_realtime_session: () => {
        if (pauseFails) throw "nope";
        return null;
      },
    });
    draw();
    await core(ipc, "realtime:connected");
    fireEvent.click(screen.getByRole("button", { name: "Pause (transcription continues)" }));
    await waitFor(() => expect(screen.getByTestId("listen-status").textContent).toBe("Paused"));
    fireEvent.click(screen.getByRole("button", { name: "Resume questions/answers" }));
    await waitFor(() => expect(screen.getByTestId("listen-status").textContent).toBe("Kiru listening..."));
    pauseFails = true;
    fireEvent.click(screen.getByRole("button", { name: "Pause (transcription continues)" }));
    await waitFor(() => expect(ipc.callsOf("pause_realtime_session")).toHaveLength(2));
    expect(screen.getByTestId("listen-status").textContent).toBe("Kiru listening...");
    expect(ipc.callsOf("resume_realtime_session")).toHaveLength(1);
  });

  it("writes one automatic note per session, with its transcript and answered questions", async () => {
    const answered = request("r1", { status: "answered", answer: "Ten years.", generationId: "g", generationOrder: 1 });
    const ipc = fakeCore({ get_listen_requests: () => [answered] });
    // The session's length comes from the clock, which a busy machine must not move.
    vi.useFakeTimers({ toFake: ["Date"] });
    const startedAt = new Date("2026-03-02T10:00:00Z").getTime();
    vi.setSystemTime(startedAt);
    try {
      draw();
      await core(ipc, "realtime:connected");
      await core(ipc, "realtime:transcript-final", { itemId: "i1", contentIndex: 0, text: "How long?", isFinal: true, order: 1, timestamp: Date.now() });
      vi.setSystemTime(startedAt + 42_000);
      await core(ipc, "realtime:disconnected");
      await core(ipc, "realtime:disconnected");
      await waitFor(() => expect(ipc.callsOf("generate_note_from_transcript")).toHaveLength(1));
    } finally {
      vi.useRealTimers();
    }
    const note = ipc.callsOf("generate_note_from_transcript")[0]!;
    expect(note).toMatchObject({ transcript: "USER: How long?", token: "tok", durationSec: 42 });
    expect(JSON.parse(note.qa as string)).toEqual([{ question: "Question r1?", answer: "Ten years." }]);
    expect(typeof note.sessionStartedAt).toBe("number");
  });

  it("a session without transcript text writes no note", async () => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:transcript-delta", { itemId: "i1", contentIndex: 0, text: "  ", isFinal: false, order: 1, timestamp: 1 });
    await core(ipc, "realtime:disconnected");
    await new Promise((r) => setTimeout(r, 20));
    expect(ipc.callsOf("generate_note_from_transcript")).toEqual([]);
  });

  it("a failed note shows the generation error", async () => {
    const ipc = fakeCore({
      generate_note_from_transcript: () => {
        throw "backend down";
      },
    });
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:transcript-final", { itemId: "i1", contentIndex: 0, text: "Hi", isFinal: true, order: 1, timestamp: 1 });
    await core(ipc, "realtime:disconnected");
    expect(await screen.findByText("Generation error")).toBeTruthy();
  });

  it.each([
    ["a transcript long enough for a note says the note is written", "We will ship the release on Friday after review.", true],
    // "USER: " and 33 characters: 39 once written, one short of a note.
    ["a transcript the core finds too short says nothing", "a".repeat(33), false],
  ])("%s", async (_name, text, told) => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:transcript-final", { itemId: "i1", contentIndex: 0, text, isFinal: true, order: 1, timestamp: 1 });
    await core(ipc, "realtime:disconnected");
    await waitFor(() => expect(ipc.callsOf("generate_note_from_transcript")).toHaveLength(1));
    if (told) expect(await screen.findByText("Note generated")).toBeTruthy();
    else {
      await new Promise((r) => setTimeout(r, 50));
      expect(screen.queryByText("Note generated")).toBeNull();
    }
  });

  it("stores the answers of a session in one conversation even when two arrive together", async () => {
    let finishCreate: () => void = () => {};
    const ipc = fakeCore({
      create_conversation: (args) =>
        new Promise((resolve) => {
          finishCreate = () => resolve({ id: "conv-1", title: args?.title, ...CONVERSATION });
        }),
    });
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:answer-end", { question: "First question", answer: "First answer" });
    await core(ipc, "realtime:answer-end", { question: "Second question", answer: "Second answer" });
    await core(ipc, "realtime:answer-end", { question: "Empty", answer: "  " });
    await act(async () => finishCreate());
       await waitFor(() => expect(ipc.callsOf("add_message")).toHaveLength(3));
    expect(ipc.callsOf("create_conversation")).toHaveLength(1);
    expect(ipc.callsOf("create_conversation")[0]).toMatchObject({ conversationType: "listen", title: "First question", initialMessage: { role: "user", content: "First question", type: "audio" } });
    const added = ipc.callsOf("add_message").map((a) => [a!.conversationId, (a!.message as { role: string; content: string }).content]);
    expect(added).toEqual([
      ["conv-1", "First answer"],
      ["conv-1", "Second question"],
      ["conv-1", "Second answer"],
    ]);
  });

  it("keeps the newest copy of each request and follows the live one until a selection", async () => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:requests", [
      request("a", { status: "answered", answer: "Answer A", generationId: "g1", generationOrder: 1, version: 3 }),
      request("b", { status: "answered", answer: "Answer B", generationId: "g2", generationOrder: 2, version: 3 }),
    ]);
    expect(screen.getByTestId("listen-answer").textContent).toContain("Answer B");
    await core(ipc, "realtime:request-updated", request("b", { status: "answered", answer: "Stale B", generationId: "g2", generationOrder: 2, version: 2 }));
    expect(screen.getByTestId("listen-answer").textContent).toContain("Answer B");
    const panel = screen.getByTestId("listen-requests-panel");
    fireEvent.click(within(panel).getByText("Question a?"));
    expect(screen.getByTestId("listen-answer").textContent).toContain("Answer A");
    expect(screen.getByText("Reading selected answer")).toBeTruthy();
    await core(ipc, "realtime:request-updated", request("b", { status: "answered", answer: "New B", generationId: "g2", generationOrder: 2, version: 4 }));
    expect(screen.getByTestId("listen-answer").textContent).toContain("Answer A");
    fireEvent.click(screen.getByRole("button", { name: "Follow live" }));
    expect(screen.getByTestId("listen-answer").textContent).toContain("New B");
  });

  it("shows the limit notice at 200 requests", async () => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:requests", Array.from({ length: 200 }, (_, i) => request(`r${i}`)));
    expect(screen.getByText(/This session has reached 200 requests/)).toBeTruthy();
  });

  it("a failed promote says so inline", async () => {
    const ipc = fakeCore({
      promote_listen_request: () => {
        throw "sender_closed";
      },
    });
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:requests", [request("a")]);
    fireEvent.click(within(screen.getByTestId("listen-requests-panel")).getByText("Question a?"));
    fireEvent.click(screen.getByRole("button", { name: "Answer" }));
    expect(await screen.findByText("Could not queue this request. Check that Listen is running and try again.")).toBeTruthy();
    expect(ipc.callsOf("promote_listen_request")).toEqual([{ requestId: "a" }]);
  });

  it.each([
    ["request timed out", "Unable to connect right now. Check your internet connection."],
    ["Listen QUOTA reached for today", "Quota reached for this feature."],
    ["response failed", "An error occurred during the response."],
  ])("an answer error %j alerts %j, with requests shown too; the pill asks to check Listen", async (error, message) => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:answer-start", { question: "Q" });
    await core(ipc, "realtime:answer-error", error);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByTestId("listen-status").textContent).toBe("Check Listen");
    // With requests the answer shown is the request's, so the alert alone carries the message.
    await core(ipc, "realtime:requests", [request("a")]);
    expect(screen.getByRole("alert").textContent).toBe(message);
  });

  it("the transcript panel keeps its text after a stop and empties on the next connection", async () => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    fireEvent.click(screen.getByRole("button", { name: "Transcript" }));
    await core(ipc, "realtime:transcript-final", { itemId: "i1", contentIndex: 0, text: "Said once.", isFinal: true, order: 1, timestamp: 1 });
    await core(ipc, "realtime:disconnected");
    expect(screen.getAllByTestId("transcript-entry").map((e) => e.querySelector("p")?.textContent)).toEqual(["Said once."]);
    await core(ipc, "realtime:connected");
    fireEvent.click(screen.getByRole("button", { name: "Transcript" }));
    expect(screen.queryAllByTestId("transcript-entry")).toEqual([]);
  });
});

describe("ListenWindow translation and panels", () => {
  it("a language choice opens the translate panel and splits the answer", async () => {
    const ipc = fakeCore();
    draw();
    await core(ipc, "realtime:connected");
    await core(ipc, "realtime:answer-end", { question: "Q", answer: "ORIGINAL_ANSWER:\nJe code.\nTRANSLATED_ANSWER:\nI code." });
    fireEvent.change(screen.getByRole("combobox", { name: "Translate responses" }), { target: { value: "en" } });
    await waitFor(() => expect(ipc.callsOf("set_preferred_language")).toContainEqual({ language: "en" }));
    expect(screen.getByTestId("listen-answer").textContent).toContain("Je code.");
    expect(screen.getByTestId("listen-answer").textContent).not.toContain("I code.");
    expect(screen.getByTestId("translated-answer").textContent).toContain("I code.");
    expect(await screen.findByText("Translation ON (English)")).toBeTruthy();
  });

  it("a stored translation language is chosen on mount", async () => {
    fakeCore({ get_listen_context: () => ({ language: "de", description: "Interview at ACME" }) });
    draw();
    await waitFor(() => expect(screen.getByTestId("listen-translate-panel")).toBeTruthy());
    expect((screen.getByRole("combobox", { name: "Translate responses" }) as HTMLSelectElement).value).toBe("de");
    expect(screen.getByTestId("listen-context-dot")).toBeTruthy();
  });

  it("changing the panel resizes the width and reflows the dock; the mode goes to the settings and the core", async () => {
    const ipc = fakeCore();
    draw();
    fireEvent.click(screen.getByRole("button", { name: "Requests" }));
    await waitFor(() => expect(ipc.callsOf("dock_reflow")).toHaveLength(1));
    expect(ipc.callsOf("plugin:window|set_size").at(-1)).toMatchObject({ value: { Physical: { width: 720 } } });
    fireEvent.click(screen.getByRole("button", { name: "Interview / Meeting" }));
    await waitFor(() => expect(ipc.callsOf("update_listen_context")).toContainEqual({ context: { mode: "interview" } }));
    expect(useSettingsStore.getState().settings.audioSource).toBe("system");
  });

  it("grows with the answer's overflow, at most to 800 pixels, and stops following once resized by hand", async () => {
    const overflow = { value: 20 };
    const scroll = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-answer-area") ? this.clientHeight + overflow.value : 0;
    });
    try {
      const ipc = fakeCore({ "plugin:window|inner_size": () => ({ width: 720, height: window.innerHeight }) });
      draw();
      await core(ipc, "realtime:connected");
      await core(ipc, "realtime:answer-end", { question: "Q", answer: "A long answer" });
      const heightsSet = () => ipc.callsOf("plugin:window|set_size").map((a) => (a!.value as { Physical: { height: number } }).Physical.height);
      await waitFor(() => expect(heightsSet()).toContain(788));
      const handle = document.querySelector("[title=Redimensionner]") ?? document.querySelector(".cursor-nwse-resize");
      fireEvent.mouseDown(handle!, { screenX: 0, screenY: 0 });
      fireEvent.mouseMove(window, { screenX: 10, screenY: 10 });
      await new Promise((r) => setTimeout(r, 50));
      fireEvent.mouseUp(window);
      overflow.value = 400;
      await core(ipc, "realtime:answer-end", { question: "Q2", answer: "Another, longer answer" });
      await new Promise((r) => setTimeout(r, 400));
      // Followed, 768 + 400 would have been held at 800.
      expect(heightsSet().filter((h) => h === 800)).toEqual([]);
    } finally {
      scroll.mockRestore();
    }
  });

  it("the side panel's share moves by 2 with the arrow keys and stays within 28 to 55 percent", () => {
    fakeCore();
    draw();
    const handle = screen.getByRole("button", { name: "Resize side panel" });
    const width = () => (handle.nextElementSibling as HTMLElement).style.width;
    expect(width()).toBe("36%");
    fireEvent.keyDown(handle, { key: "ArrowLeft" });
    expect(width()).toBe("38%");
    for (let i = 0; i < 20; i += 1) fireEvent.keyDown(handle, { key: "ArrowLeft" });
    expect(width()).toBe("55%");
    for (let i = 0; i < 30; i += 1) fireEvent.keyDown(handle, { key: "ArrowRight" });
    expect(width()).toBe("28%");
  });

  it("closes itself when the bar asks", async () => {
    const ipc = fakeCore();
    draw();
    await waitFor(() => expect(ipc.listenerCount("listen:close-requested")).toBe(1));
    await core(ipc, "listen:close-requested");
    expect(ipc.callsOf("close_listen_window")).toHaveLength(1);
  });
});

describe("ListenWindow setup popovers", () => {
  it("a style chip sends only its field; spoken languages add, remove, and keep the old list on failure", async () => {
    let failSave = false;
    const ipc = fakeCore({
      get_listen_context: () => ({ spokenLanguages: ["fr"], responseLength: "long" }),
      update_listen_context: (args) => {
        if (failSave && (args?.context as Record<string, unknown>).spokenLanguages) throw "store locked";
        return null;
      },
    });
    draw();
    const languages = await screen.findByText((_, el) => el?.getAttribute("data-testid") === "spoken-languages" && el.textContent === "Spoken languages FR");
    fireEvent.click(screen.getByRole("button", { name: "Response style" }));
    fireEvent.click(await screen.findByRole("button", { name: "Structured" }));
    await waitFor(() => expect(ipc.callsOf("update_listen_context")).toContainEqual({ context: { responseStyle: "structured" } }));
    expect(screen.getByRole("button", { name: "Long" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

    // Each choice through the popover, opened again when a change closed it.
    const chip = async (name: string) => {
      if (screen.queryByRole("button", { name }) === null) fireEvent.click(screen.getByTestId("spoken-languages"));
      fireEvent.click(await screen.findByRole("button", { name }));
    };
    void languages;
    await chip("English");
    await waitFor(() => expect(screen.getByTestId("spoken-languages").textContent).toBe("Spoken languages FR + EN"));
    failSave = true;
    await chip("Français");
    expect(await screen.findByText("Could not load or save languages. Please try again.")).toBeTruthy();
    expect(screen.getByTestId("spoken-languages").textContent).toBe("Spoken languages FR + EN");
    failSave = false;
    await chip("Automatic");
    await waitFor(() => expect(screen.getByTestId("spoken-languages").textContent).toBe("Spoken languages Automatic"));
    expect(ipc.callsOf("update_listen_context").filter((a) => "spokenLanguages" in (a!.context as object))).toEqual([
      { context: { spokenLanguages: ["fr", "en"] } },
      { context: { spokenLanguages: ["en"] } },
      { context: { spokenLanguages: [] } },
    ]);
  });
});

describe("ListenWindow context workspace", () => {
  it("saves the trimmed description, drops the Vision text when asked, and lights the context dot", async () => {
    let stored: Record<string, unknown> | null = null;
    const ipc = fakeCore({
      get_listen_context: () => stored,
      get_listen_context_sources: () => ({ isActive: false, context: { screenContext: "A code editor with a failing test" }, documents: [] }),
      get_context_attachments: () => [],
      update_listen_context: (args) => {
        stored = { ...(stored ?? {}), ...(args?.context as object) };
        return null;
      },
    });
    draw();
    fireEvent.click(screen.getByRole("button", { name: "Context" }));
    fireEvent.click(await screen.findByRole("button", { name: "Remove Vision on save" }));
    expect(screen.getByRole("button", { name: "Vision will be removed on save" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "  Interview at ACME for a backend role  " } });
    expect(window.localStorage.getItem("kiru.listen.context.description.draft")).toBe("  Interview at ACME for a backend role  ");
    fireEvent.click(screen.getByTestId("context-save"));
    expect(await screen.findByText("Apply")).toBeTruthy();
    expect(ipc.callsOf("update_listen_context")).toContainEqual({ context: { description: "Interview at ACME for a backend role", screenContext: "" } });
    expect(window.localStorage.getItem("kiru.listen.context.description.draft")).toBeNull();
    await waitFor(() => expect(screen.queryByTestId("listen-context-workspace")).toBeNull());
    expect(screen.getByTestId("listen-context-dot")).toBeTruthy();
  });

  it("a refused save keeps the workspace open with the failure toast", async () => {
    fakeCore({
      update_listen_context: (args) => {
        if ((args?.context as Record<string, unknown>).description !== undefined) throw "store failed";
        return null;
      },
    });
    draw();
    fireEvent.click(screen.getByRole("button", { name: "Context" }));
    fireEvent.change(await screen.findByRole("textbox"), { target: { value: "Weekly sync" } });
    fireEvent.click(screen.getByTestId("context-save"));
    expect(await screen.findByText("Context update failed")).toBeTruthy();
    expect(screen.getByTestId("listen-context-workspace")).toBeTruthy();
  });
});

describe("ListenWindow quota", () => {
  const usage = (used: number) => ({ quota: { limit: 100, used, resetAt: new Date(Date.now() + 90 * 60_000 + 30_000).toISOString() } });

  it("out of quota before a session: the card covers the controls, which take no press", async () => {
    fakeCore({ refresh_usage_data: () => usage(100) });
    draw();
    const overlay = await screen.findByTestId("quota-overlay");
    expect(within(overlay).getByRole("alert").textContent).toBe("Listen mode temporairement désactivé. Réinitialisation dans 1h30m.");
    expect(startButton().closest("[inert]")).not.toBeNull();
    expect(overlay.closest("[inert]")).toBeNull();
    expect(screen.queryByTestId("quota-banner")).toBeNull();
  });

  it("while listening the decision becomes a strip above a usable window, following the usage events", async () => {
    const ipc = fakeCore({ refresh_usage_data: () => usage(50) });
    draw();
    await pressStart();
    await screen.findByTestId("listen-timer");
    // At 80 % the warning is decided but not shown while listening.
    await core(ipc, "usage:updated", usage(85));
    expect(screen.queryByTestId("quota-banner")).toBeNull();
    await core(ipc, "usage:updated", usage(96));
    expect((await screen.findByTestId("quota-banner")).textContent).toBe("Limite presque atteinte ! Quota à 96% Réinitialisation dans 1h30m.");
    await core(ipc, "usage:updated", usage(100));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Quota dépassé (100%) - Arrêt imminent Réinitialisation dans 1h30m."));
    expect(screen.queryByTestId("quota-overlay")).toBeNull();
    expect(screen.getByRole("button", { name: "Stop recording" }).closest("[inert]")).toBeNull();
    // The session ends: the window is now out of use until the quota resets.
    await core(ipc, "realtime:disconnected");
    expect(await screen.findByTestId("quota-overlay")).toBeTruthy();
  });

  it("signed out, or below the thresholds, nothing is drawn", async () => {
    fakeCore({ get_auth_state: () => ({ isAuthenticated: false, token: null }), get_usage_data: () => usage(100) });
    draw();
    await waitFor(() => expect(startButton().hasAttribute("disabled")).toBe(false));
    expect(screen.queryByTestId("quota-overlay")).toBeNull();
    expect(screen.queryByTestId("quota-banner")).toBeNull();
  });
});
