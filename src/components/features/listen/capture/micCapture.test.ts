import { afterEach, describe, expect, it, vi } from "vitest";
import { getAppLogger } from "../../../../lib/logger";
import { toCorePcm } from "../logic/pcm";
import {
  forcePageCaptureForTests,
  PCM_CHUNK_SAMPLES,
  PCM_PROCESSOR_NAME,
  PCM_PROCESSOR_SOURCE,
  startCapture,
  windowCapturesMicrophone,
} from "./micCapture";
import { fakeCaptureBrowser, FakeStream } from "./testing/fakeCaptureBrowser";

afterEach(() => forcePageCaptureForTests(null));

interface Posted {
  data: Float32Array;
  transfer: unknown[];
}

/** Runs the processor's source as the audio thread would, with its globals faked. */
function loadProcessor() {
  const posted: Posted[] = [];
  class AudioWorkletProcessor {
    port = { postMessage: (data: Float32Array, transfer: unknown[]) => posted.push({ data, transfer }) };
  }
  const registered = new Map<string, new () => { process(inputs: Float32Array[][]): boolean }>();
  const registerProcessor = (name: string, ctor: new () => { process(inputs: Float32Array[][]): boolean }) => registered.set(name, ctor);
  // eslint-disable-next-line @typescript-eslint/no-implied-eval -- the worklet is shipped as source text: run it as the worklet scope would
  new Function("AudioWorkletProcessor", "registerProcessor", PCM_PROCESSOR_SOURCE)(AudioWorkletProcessor, registerProcessor);
  const Processor = registered.get(PCM_PROCESSOR_NAME);
  if (!Processor) throw new Error("processor not registered");
  return { processor: new Processor(), posted };
}

/** Consecutive numbers, so a post shows exactly which input samples it carries. */
function ramp(from: number, count: number): Float32Array {
  return Float32Array.from({ length: count }, (_, i) => from + i);
}

describe("the worklet processor", () => {
  it.each([
    ["render quanta of 128", 128],
    ["blocks that straddle the buffer's end", 100],
    ["one block longer than a buffer", 5000],
  ])("posts whole 4096-sample buffers in order from %s", (_name, block) => {
    const { processor, posted } = loadProcessor();
    let next = 0;
    while (next < PCM_CHUNK_SAMPLES * 2 + 10) {
      expect(processor.process([[ramp(next, block), ramp(-1, block)]])).toBe(true);
      next += block;
    }
    const expectedPosts = Math.floor(next / PCM_CHUNK_SAMPLES);
    expect(posted).toHaveLength(expectedPosts);
    posted.forEach(({ data, transfer }, i) => {
      expect(data).toHaveLength(PCM_CHUNK_SAMPLES);
      // Only the first channel, continuing where the previous post ended.
      expect(data[0]).toBe(i * PCM_CHUNK_SAMPLES);
      expect(data[PCM_CHUNK_SAMPLES - 1]).toBe((i + 1) * PCM_CHUNK_SAMPLES - 1);
      // Handed over, not copied: and never the buffer it goes on filling.
      expect(transfer).toEqual([data.buffer]);
    });
    expect(new Set(posted.map((p) => p.data.buffer)).size).toBe(posted.length);
  });

  it("keeps running without input and posts nothing for it", () => {
    const { processor, posted } = loadProcessor();
    expect(processor.process([])).toBe(true);
    expect(processor.process([[]])).toBe(true);
    expect(posted).toEqual([]);
  });
});

describe("the capture graph", () => {
  function run(options: Parameters<typeof fakeCaptureBrowser>[0] = {}) {
    const fake = fakeCaptureBrowser(options);
    forcePageCaptureForTests({ enabled: true, browser: fake.browser });
    const stream = new FakeStream();
    const chunks: Int16Array[] = [];
    const onDeath = vi.fn();
    const capture = startCapture(stream, { onChunk: (pcm) => chunks.push(pcm), onDeath });
    return { fake, stream, chunks, onDeath, capture };
  }

  it("runs source → worklet → silent gain → stream destination and converts each buffer at the context's rate", async () => {
    const { fake, stream, chunks, capture } = run({ sampleRate: 48_000 });
    expect(await capture.ready).toBe(true);
    const [context] = fake.contexts;
    const [worklet] = fake.worklets;
    expect(fake.moduleUrls.sources).toEqual([PCM_PROCESSOR_SOURCE]);
    expect(context.modules).toEqual(fake.moduleUrls.created);
    expect(worklet.name).toBe(PCM_PROCESSOR_NAME);
    expect(worklet.options).toEqual({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    expect(context.source?.outputs).toEqual([worklet]);
    expect(worklet.outputs).toEqual(context.gains);
    expect(context.gains.map((g) => g.gain.value)).toEqual([0]);
    expect(context.gains[0].outputs).toEqual([context.sink]);
    expect(stream.tracks[0].listeners.size).toBe(1);

    const buffer = Float32Array.from({ length: PCM_CHUNK_SAMPLES }, (_, i) => Math.sin(i / 10) * 0.5);
    worklet.post(buffer);
    worklet.post(new Float32Array(0));
    expect(chunks).toEqual([toCorePcm(buffer, 48_000)]);
    expect(chunks[0]).toHaveLength(PCM_CHUNK_SAMPLES / 2);
  });

  it.each([
    ["a track ends", (_fake: ReturnType<typeof fakeCaptureBrowser>, stream: FakeStream) => stream.tracks[0].end()],
    ["the processor fails", (fake: ReturnType<typeof fakeCaptureBrowser>) => fake.worklets[0].onprocessorerror?.({})],
  ])("dies once when %s", async (_name, kill) => {
    const { fake, stream, onDeath, capture } = run();
    await capture.ready;
    kill(fake, stream);
    kill(fake, stream);
    fake.worklets[0].onprocessorerror?.({});
    expect(onDeath).toHaveBeenCalledTimes(1);
  });

  it("disposal lets go of everything and hears nothing more", async () => {
    const { fake, stream, chunks, onDeath, capture } = run();
    await capture.ready;
    const [context] = fake.contexts;
    const [worklet] = fake.worklets;
    capture.dispose();
    capture.dispose();
    expect(stream.released).toBe(true);
    expect(stream.tracks[0].listeners.size).toBe(0);
    expect(worklet.port.onmessage).toBeNull();
    expect(worklet.onprocessorerror).toBeNull();
    expect([context.source, worklet, ...context.gains, context.sink].every((n) => n?.disconnected)).toBe(true);
    expect(context.closed).toBe(true);
    expect(fake.moduleUrls.revoked).toEqual(fake.moduleUrls.created);
    stream.tracks[0].end();
    expect(onDeath).not.toHaveBeenCalled();
    expect(chunks).toEqual([]);
  });

  it.each([
    ["no audio context", { noContext: true }, false],
    ["the module does not load", { moduleError: new Error("blocked") }, true],
  ])("with %s the graph is absent, and disposing it releases what was made", async (_name, options, warns) => {
    getAppLogger().clearLogs();
    const { fake, stream, capture } = run(options);
    expect(await capture.ready).toBe(false);
    expect(fake.worklets).toEqual([]);
    expect(getAppLogger().exportLogs().includes("AudioWorklet mic capture init failed")).toBe(warns);
    capture.dispose();
    expect(stream.released).toBe(true);
    expect(fake.contexts.every((c) => c.closed)).toBe(true);
    expect(fake.moduleUrls.revoked).toEqual(fake.moduleUrls.created);
  });

  it("disposed while the module loads, it never builds the graph", async () => {
    const { fake, stream, capture } = run({ holdModule: true });
    capture.dispose();
    fake.finishModule();
    expect(await capture.ready).toBe(false);
    expect(fake.worklets).toEqual([]);
    expect(stream.released).toBe(true);
    expect(fake.contexts[0].closed).toBe(true);
  });
});

describe("the gate", () => {
  it.each([
    ["not forced: the core captures every source", null, ["mic", "system", "mix"], [false, false, false]],
    ["forced on: the page captures all but system audio", true, ["mic", "system", "mix"], [true, false, true]],
  ])("%s", (_name, enabled, sources, expected) => {
    if (enabled) forcePageCaptureForTests({ enabled, browser: fakeCaptureBrowser().browser });
    expect(sources.map(windowCapturesMicrophone)).toEqual(expected);
  });
});
