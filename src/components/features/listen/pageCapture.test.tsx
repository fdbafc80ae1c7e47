import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { initAnalytics, shutdownAnalyticsForTests, type AnalyticsClient } from "../../../lib/analytics";
import { getAppLogger } from "../../../lib/logger";
import { useSettingsStore } from "../../../stores/settingsStore";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { forcePageCaptureForTests, PCM_CHUNK_SAMPLES, SESSION_MIC_CONSTRAINTS } from "./capture/micCapture";
import { fakeCaptureBrowser, type FakeCaptureOptions } from "./capture/testing/fakeCaptureBrowser";
import { pcmLevel, pcmToBase64, toCorePcm } from "./logic/pcm";
import { MAX_UNANSWERED_SENDS, useListenSession } from "./useListenSession";

// The start sequence where the page captures the microphone itself: forced on
// here over fake media objects, since the shipped gate leaves capture to the core.


beforeAll(loadEnglishTexts);
let analytics: AnalyticsClient;
beforeEach(async () => {
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, audioSource: "mic", enableNotifications: true } }));
  analytics = { capture: vi.fn(), captureException: vi.fn(), reset: vi.fn() };
  await initAnalytics({ key: "phc_test", host: "http://127.0.0.1:9", loadClient: async () => analytics });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  forcePageCaptureForTests(null);
  shutdownAnalyticsForTests();
});

function Harness() {
  const session = useListenSession();
  return (
    <div>
      <button type="button" onClick={() => void session.start()}>
        start
      </button>
      <button type="button" onClick={() => void session.stop()}>
        stop
      </button>
      <span data-testid="state">{session.isStarting ? "starting" : session.view.isListening ? "listening" : "idle"}</span>
    </div>
  );
}

type Answer = (args?: Record<string, unknown>) => unknown;

function deferred<T = void>() {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup({ capture = {}, answers = {}, gate = true }: { capture?: FakeCaptureOptions; answers?: Record<string, Answer>; gate?: boolean } = {}) {
  const fake = fakeCaptureBrowser(capture);
  forcePageCaptureForTests({ enabled: gate, browser: fake.browser });
  const all: Record<string, Answer> = {
    get_auth_state: () => ({ isAuthenticated: true, token: "tok" }),
    get_microphone_status: () => "granted",
    get_listen_requests: () => [],
    get_recent_transcript: () => [],
    ...answers,
  };
  const ipc = installFakeIpc((cmd, args) => (all[cmd] ? all[cmd](args) : null));
  render(
    <ToastProvider>
      <Harness />
    </ToastProvider>,
  );
  return { fake, ipc };
}

const state = () => screen.getByTestId("state").textContent;
const press = (name: "start" | "stop") => fireEvent.click(screen.getByRole("button", { name }));
const stages = () =>
  vi
    .mocked(analytics.capture)
    .mock.calls.filter(([name]) => name === "listen.session_start_failed")
    .map(([, props]) => (props as { stage: string }).stage);

async function startListening(options: Parameters<typeof setup>[0] = {}) {
  const env = setup(options);
  press("start");
  await waitFor(() => expect(state()).toBe("listening"));
  return env;
}

const MIC_DIED = "Microphone capture stopped unexpectedly. Please restart Listen — if this keeps happening, check your microphone in System Settings.";

describe("the start sequence when the page captures", () => {
  it("opens the microphone with voice processing, builds the graph, then listens", async () => {
    const { fake, ipc } = await startListening();
    expect(fake.constraints).toEqual([SESSION_MIC_CONSTRAINTS]);
    expect(ipc.callsOf("start_realtime_session")).toEqual([{ token: "tok", audioSource: "mic" }]);
    expect(fake.worklets).toHaveLength(1);
    expect(fake.streams[0].released).toBe(false);
    expect(vi.mocked(analytics.capture).mock.calls.map(([name]) => name)).toContain("listen.session_started");
  });

  interface FailureRow {
    name: string;
    capture?: FakeCaptureOptions;
    answers?: Record<string, Answer>;
    /** Runs once the core was asked to start (held until this returns). */
    meanwhile?: (env: ReturnType<typeof setup>) => void | Promise<void>;
    stage: string | null;
    toast: string | null;
    coreStarted: boolean;
    coreStopped: boolean;
  }

  const held = deferred();
  const rows: FailureRow[] = [
    {
      name: "the microphone cannot be opened",
      capture: { micError: new DOMException("denied", "NotAllowedError") },
      stage: "mic_access",
      toast: "Unable to access microphone. Check microphone permission and try again.",
      coreStarted: false,
      coreStopped: false,
    },
    {
      name: "there is no session token",
      answers: { get_auth_state: () => ({ isAuthenticated: false, token: null }) },
      stage: null,
      toast: "You need to be signed in before using Listen.",
      coreStarted: false,
      coreStopped: false,
    },
    {
      name: "the core refuses the session",
      answers: {
        start_realtime_session: () => {
          throw "QUOTA_EXCEEDED";
        },
      },
      stage: "start_session",
      toast: "Your Listen quota is reached.",
      coreStarted: true,
      coreStopped: false,
    },
    {
      name: "the worklet module does not load",
      capture: { moduleError: new Error("blocked") },
      stage: "capture_init",
      toast: "Failed to initialize listening engine. Please retry.",
      coreStarted: true,
      coreStopped: true,
    },
    {
      name: "the web view has no audio context",
      capture: { noContext: true },
      stage: "capture_init",
      toast: "Failed to initialize listening engine. Please retry.",
      coreStarted: true,
      coreStopped: true,
    },
    {
      name: "the capture dies while the core starts",
      answers: { start_realtime_session: () => held.promise },
      meanwhile: async ({ fake }) => {
        await waitFor(() => expect(fake.worklets).toHaveLength(1));
        fake.streams[0].tracks[0].end();
        held.resolve();
      },
      stage: null,
      toast: MIC_DIED,
      coreStarted: true,
      coreStopped: true,
    },
    {
      name: "the user stops while the core starts",
      answers: { start_realtime_session: () => held.promise },
      meanwhile: () => {
        press("stop");
        held.resolve();
      },
      stage: null,
      toast: null,
      coreStarted: true,
      coreStopped: true,
    },
    {
      // The stop disposes the half-built graph: that is no engine failure to report.
      name: "the user stops while the graph is still being built",
      capture: { holdModule: true },
      meanwhile: ({ fake }) => {
        press("stop");
        fake.finishModule();
      },
      stage: null,
      toast: null,
      coreStarted: true,
      coreStopped: true,
    },
  ];

  it.each(rows)("$name: ends without listening and lets go of the microphone", async (row) => {
    held.promise = new Promise((resolve) => (held.resolve = resolve));
    const env = setup({ capture: row.capture, answers: row.answers });
    press("start");
    if (row.meanwhile) {
      await waitFor(() => expect(env.ipc.callsOf("start_realtime_session")).toHaveLength(1));
      await act(async () => void (await row.meanwhile!(env)));
    }
    await waitFor(() => expect(state()).toBe("idle"));
    await act(async () => {});

    expect(env.fake.streams.every((s) => s.released)).toBe(true);
    expect(env.fake.contexts.every((c) => c.closed)).toBe(true);
    expect(env.fake.moduleUrls.revoked).toEqual(env.fake.moduleUrls.created);
    expect(stages()).toEqual(row.stage === null ? [] : [row.stage]);
    expect(env.ipc.callsOf("start_realtime_session").length > 0).toBe(row.coreStarted);
    expect(env.ipc.callsOf("stop_realtime_session").length > 0).toBe(row.coreStopped);
    expect(env.ipc.callsOf("send_audio_chunk")).toEqual([]);
    for (const message of [
      "Unable to access microphone. Check microphone permission and try again.",
      "You need to be signed in before using Listen.",
      "Your Listen quota is reached.",
      "Failed to initialize listening engine. Please retry.",
      MIC_DIED,
      "Failed to start Listen. Please try again.",
    ]) {
      expect(screen.queryAllByText(message).length > 0, message).toBe(message === row.toast);
    }
    expect(vi.mocked(analytics.capture).mock.calls.map(([name]) => name)).not.toContain("listen.session_started");
  });

  it("logs the module failure as the capture's init warning", async () => {
    getAppLogger().clearLogs();
    setup({ capture: { moduleError: new Error("blocked") } });
    press("start");
    await screen.findByText("Failed to initialize listening engine. Please retry.");
    expect(getAppLogger().exportLogs()).toContain("AudioWorklet mic capture init failed");
  });
});

describe("while the page captures", () => {
  const buffer = (amplitude: number) => Float32Array.from({ length: PCM_CHUNK_SAMPLES }, (_, i) => (i % 2 ? amplitude : -amplitude));

  it("emits each chunk's level and sends it, dropping chunks while four sends are unanswered", async () => {
    const replies: Array<() => void> = [];
    const { fake, ipc } = await startListening({
      capture: { sampleRate: 48_000 },
      answers: { send_audio_chunk: () => new Promise<void>((resolve) => replies.push(resolve)) },
    });
    const [worklet] = fake.worklets;
    const chunks = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6].map(buffer);
    act(() => chunks.forEach((c) => worklet.post(c)));

    const pcm = chunks.map((c) => toCorePcm(c, 48_000));
    expect(ipc.emit.mock.calls.filter(([e]) => e === "realtime:mic-level").map(([, level]) => level)).toEqual(pcm.map(pcmLevel));
    expect(ipc.callsOf("send_audio_chunk")).toEqual(pcm.slice(0, MAX_UNANSWERED_SENDS).map((p) => ({ audioBase64: pcmToBase64(p) })));

    // One answer frees one place: the next chunk goes, the one after is dropped again.
    await act(async () => replies[0]());
    act(() => {
      worklet.post(chunks[5]);
      worklet.post(chunks[4]);
    });
    expect(ipc.callsOf("send_audio_chunk")).toHaveLength(MAX_UNANSWERED_SENDS + 1);
    expect(ipc.callsOf("send_audio_chunk")[MAX_UNANSWERED_SENDS]).toEqual({ audioBase64: pcmToBase64(pcm[5]) });
  });

  it("a failed send frees its place too", async () => {
    const { fake, ipc } = await startListening({
      answers: {
        send_audio_chunk: () => {
          throw "not running";
        },
      },
    });
    for (let i = 0; i < 10; i += 1) {
      act(() => fake.worklets[0].post(buffer(0.2)));
      await act(async () => {});
    }
    expect(ipc.callsOf("send_audio_chunk")).toHaveLength(10);
  });

  it.each([
    ["the stop button", () => press("stop")],
    ["the core disconnecting", (ipc: ReturnType<typeof installFakeIpc>) => void ipc.emit("realtime:disconnected", null)],
  ])("%s disposes the capture", async (_name, end) => {
    const { fake, ipc } = await startListening();
    await act(async () => end(ipc));
    await waitFor(() => expect(state()).toBe("idle"));
    const [stream] = fake.streams;
    const [context] = fake.contexts;
    expect(stream.released).toBe(true);
    expect(stream.tracks[0].listeners.size).toBe(0);
    expect(fake.worklets[0].port.onmessage).toBeNull();
    expect(context.closed).toBe(true);
    expect(fake.moduleUrls.revoked).toEqual(fake.moduleUrls.created);
  });

  it("a capture that dies stops the session once, with the long toast", async () => {
    const { fake, ipc } = await startListening();
    await act(async () => {
      fake.streams[0].tracks[0].end();
      fake.worklets[0].onprocessorerror?.({});
    });
    await waitFor(() => expect(state()).toBe("idle"));
    expect(screen.getAllByText(MIC_DIED)).toHaveLength(1);
    expect(ipc.callsOf("stop_realtime_session")).toHaveLength(1);
    expect(fake.contexts[0].closed).toBe(true);
  });

  it("unmounting the window releases the microphone", async () => {
    const { fake } = await startListening();
    cleanup();
    expect(fake.streams[0].released).toBe(true);
    expect(fake.contexts[0].closed).toBe(true);
  });
});

describe("where the core captures", () => {
  it.each([
    ["the shipped gate, microphone source", false, "mic"],
    ["the gate on, system audio", true, "system"],
  ])("%s: the page touches no media object and sends no audio", async (_name, gate, source) => {
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, audioSource: source } }));
    const { fake, ipc } = await startListening({ gate });
    press("stop");
    await waitFor(() => expect(state()).toBe("idle"));
    expect(fake.touched()).toBe(false);
    expect(ipc.callsOf("start_realtime_session")).toEqual([{ token: "tok", audioSource: source }]);
    expect(ipc.callsOf("send_audio_chunk")).toEqual([]);
  });
});
