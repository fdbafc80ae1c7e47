import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../i18n/testing";
import type { AudioCheckStatus } from "../../lib/api/listenApi";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { forcePageCaptureForTests, PCM_CHUNK_SAMPLES, TEST_MIC_CONSTRAINTS } from "../features/listen/capture/micCapture";
import { fakeCaptureBrowser, type FakeCaptureOptions } from "../features/listen/capture/testing/fakeCaptureBrowser";
import { ListenAudioCheck, useAudioCheck } from "./ListenAudioCheck";

beforeAll(loadEnglishTexts);
beforeEach(() => {
  window.localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  forcePageCaptureForTests(null);
  vi.useRealTimers();
});

function Harness({ source, listening = false }: { source: string; listening?: boolean }) {
  const check = useAudioCheck(source, listening);
  return <ListenAudioCheck check={check} source={source} />;
}

type Answer = (cmd: string, args?: Record<string, unknown>) => unknown;
const status = (s: Partial<AudioCheckStatus>): AudioCheckStatus => ({ active: true, received: false, detected: false, level: 0, failed: false, ...s });

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mountAndStart(source: string, answer: Answer) {
  const ipc = installFakeIpc((cmd, args) => (cmd === "request_microphone_access" ? true : answer(cmd, args)));
  const view = render(<Harness source={source} />);
  fireEvent.click(screen.getByTestId("audio-check"));
  expect(screen.getByText("Optional local test. No quota used.")).toBeTruthy();
  fireEvent.click(toggle());
  await flush();
  return { ipc, view };
}

const toggle = () => screen.getByTestId("audio-check-toggle");
const line = () => screen.queryByTestId("audio-check-status")?.textContent ?? null;

describe("the audio test", () => {
  it("polls the native check, keeps a detected signal and ends when the check does", async () => {
    const replies = [status({}), status({ received: true, level: 0.01, detected: true }), status({ received: true, level: 0, detected: true, active: false })];
    let poll = 0;
    const { ipc } = await mountAndStart("system", (cmd) => (cmd === "audio_check_status" ? replies[Math.min(poll++, replies.length - 1)] : null));
    const [started] = ipc.callsOf("start_audio_check") as { id: string; source: string }[];
    expect(started.source).toBe("system");
    expect(started.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(ipc.callsOf("request_microphone_access")).toEqual([]);
    expect(line()).toBe("Waiting for sound…");
    expect(screen.getByText("Play sound through your meeting output. Stops after 15 s.")).toBeTruthy();

    await flush(149);
    expect(ipc.callsOf("audio_check_status")).toEqual([]);
    await flush(1);
    expect(ipc.callsOf("audio_check_status")).toEqual([{ id: started.id }]);
    await flush(150);
    expect(line()).toBe("Signal detected. You can start Listen.");
    // √0.01 × 180 = 18 percent
    expect((screen.getByRole("meter", { name: "Audio level" }).firstChild as HTMLElement).style.width).toBe("18%");

    await flush(150);
    expect(ipc.callsOf("stop_audio_check")).toEqual([{ id: started.id }]);
    expect(line()).toBe("Signal detected. You can start Listen.");
    expect(toggle().textContent).toBe("Test audio");
    await flush(1000);
    expect(ipc.callsOf("audio_check_status")).toHaveLength(3);
  });

  it("gives up after 15 s of silence", async () => {
    const { ipc } = await mountAndStart("mic", (cmd) => (cmd === "audio_check_status" ? status({ received: true, level: 0.001 }) : null));
    expect(ipc.callsOf("request_microphone_access")).toHaveLength(1);
    expect(ipc.callsOf("start_audio_check")).toEqual([expect.objectContaining({ source: "mic" })]);
    expect(screen.getByText("Speak for a few seconds. Stops automatically after 15 s.")).toBeTruthy();
    await flush(14_850);
    expect(ipc.callsOf("stop_audio_check")).toEqual([]);
    expect(line()).toBe("Waiting for sound…");
    await flush(300);
    expect(ipc.callsOf("stop_audio_check")).toHaveLength(1);
    expect(line()).toBe("No signal detected. You can still start Listen.");
  });

  it.each<[string, string, Answer, boolean]>([
    ["microphone refused", "mic", (cmd) => (cmd === "request_microphone_access" ? false : null), false],
    ["the check does not start", "system", (cmd) => { if (cmd === "start_audio_check") throw "no_audio_captures"; return null; }, true],
    ["a status poll fails", "system", (cmd) => { if (cmd === "audio_check_status") throw "audio_check_replaced"; return null; }, true],
  ])("%s: the test fails and can run again", async (_name, source, answer, started) => {
    const ipc = installFakeIpc(answer);
    render(<Harness source={source} />);
    fireEvent.click(screen.getByTestId("audio-check"));
    fireEvent.click(toggle());
    await flush(300);
    expect(line()).toBe("Unable to test. Check the device and its permissions.");
    expect(ipc.callsOf("start_audio_check")).toHaveLength(started ? 1 : 0);
    // Also after a refused microphone: the core may hold nothing under that id, and stopping is harmless.
    expect(ipc.callsOf("stop_audio_check")).toHaveLength(1);
    expect(screen.getByRole("meter", { name: "Audio level" })).toBeTruthy();
    fireEvent.click(toggle());
    await flush();
    expect(ipc.callsOf("start_audio_check")).toHaveLength(started ? 2 : 0);
  });

  it("stops a running test on Stop, on a new source and when a session starts", async () => {
    const { ipc, view } = await mountAndStart("system", (cmd) => (cmd === "audio_check_status" ? status({}) : null));
    expect(toggle().textContent).toBe("Stop test");
    fireEvent.click(toggle());
    await flush();
    expect(ipc.callsOf("stop_audio_check")).toHaveLength(1);
    expect(line()).toBe("No signal detected. You can still start Listen.");
    await flush(600);
    expect(ipc.callsOf("audio_check_status")).toEqual([]);

    fireEvent.click(toggle());
    await flush(150);
    view.rerender(<Harness source="mic" />);
    await flush(300);
    expect(ipc.callsOf("stop_audio_check")).toHaveLength(2);
    expect(screen.getByText("Optional local test. No quota used.")).toBeTruthy();

    fireEvent.click(toggle());
    await flush();
    view.rerender(<Harness source="mic" listening />);
    await flush();
    expect(ipc.callsOf("stop_audio_check")).toHaveLength(3);
    fireEvent.click(toggle());
    await flush();
    expect(ipc.callsOf("start_audio_check")).toHaveLength(3);
  });
});

describe("the audio test when the page captures the microphone", () => {
  /** A buffer whose level is `amplitude` (alternating signs, so no resampling blurs it). */
  const tone = (amplitude: number) => Float32Array.from({ length: PCM_CHUNK_SAMPLES }, (_, i) => (i % 2 ? amplitude : -amplitude));

  async function pageTest(source: string, capture: FakeCaptureOptions = {}, microphone = true) {
    const fake = fakeCaptureBrowser({ sampleRate: 24_000, ...capture });
    forcePageCaptureForTests({ enabled: true, browser: fake.browser });
    const ipc = installFakeIpc((cmd) => (cmd === "request_microphone_access" ? microphone : null));
    const view = render(<Harness source={source} />);
    fireEvent.click(screen.getByTestId("audio-check"));
    fireEvent.click(toggle());
    await flush();
    return { fake, ipc, view };
  }

  it("hears the raw microphone, keeps a detected signal and releases everything after 15 s", async () => {
    const { fake, ipc } = await pageTest("mic");
    expect(ipc.callsOf("request_microphone_access")).toHaveLength(1);
    expect(fake.constraints).toEqual([TEST_MIC_CONSTRAINTS]);
    expect(line()).toBe("Waiting for sound…");
    const [worklet] = fake.worklets;

    act(() => worklet.post(tone(0.004)));
    expect(line()).toBe("Waiting for sound…");
    act(() => worklet.post(tone(0.01)));
    expect(line()).toBe("Signal detected. You can start Listen.");
    act(() => worklet.post(tone(0)));
    expect(line()).toBe("Signal detected. You can start Listen.");
    expect(screen.getByRole("meter", { name: "Audio level" }).getAttribute("aria-valuenow")).toBe("0");

    await flush(14_850);
    expect(fake.streams[0].released).toBe(false);
    await flush(300);
    expect(fake.streams[0].released).toBe(true);
    expect(fake.contexts[0].closed).toBe(true);
    expect(toggle().textContent).toBe("Test audio");
    expect(line()).toBe("Signal detected. You can start Listen.");
    // The core's check is never involved.
    expect([...ipc.callsOf("start_audio_check"), ...ipc.callsOf("audio_check_status"), ...ipc.callsOf("stop_audio_check")]).toEqual([]);
  });

  it.each<[string, FakeCaptureOptions, boolean, number]>([
    ["microphone refused", {}, false, 0],
    ["the microphone does not open", { micError: new Error("busy") }, true, 1],
    ["no capture pipeline can be built", { noContext: true }, true, 1],
    ["the worklet does not load", { moduleError: new Error("blocked") }, true, 1],
  ])("%s: the test fails, lets go of the microphone and can run again", async (_name, capture, microphone, opened) => {
    const { fake, ipc } = await pageTest("mic", capture, microphone);
    await flush(300);
    expect(line()).toBe("Unable to test. Check the device and its permissions.");
    expect(fake.constraints).toHaveLength(opened);
    expect(fake.streams.every((s) => s.released)).toBe(true);
    expect(fake.contexts.every((c) => c.closed)).toBe(true);
    expect(ipc.callsOf("stop_audio_check")).toEqual([]);
    fireEvent.click(toggle());
    await flush();
    expect(ipc.callsOf("request_microphone_access")).toHaveLength(2);
  });

  it("Stop, also while the pipeline is still being built, releases the microphone", async () => {
    const { fake } = await pageTest("mic");
    fireEvent.click(toggle());
    await flush();
    expect(fake.streams[0].released).toBe(true);
    expect(line()).toBe("No signal detected. You can still start Listen.");

    cleanup();
    const held = await pageTest("mic", { holdModule: true });
    expect(line()).toBe("Opening audio source…");
    fireEvent.click(toggle());
    await flush();
    held.fake.finishModule();
    await flush();
    expect(held.fake.streams[0].released).toBe(true);
    expect(held.fake.contexts[0].closed).toBe(true);
    expect(held.fake.worklets.every((w) => w.port.onmessage === null)).toBe(true);
  });

  it("system audio is still tested by the core", async () => {
    const { fake, ipc } = await pageTest("system");
    expect(ipc.callsOf("start_audio_check")).toHaveLength(1);
    expect(fake.touched()).toBe(false);
  });
});
