import { logger } from "../../../../lib/logger";
import { toCorePcm } from "../logic/pcm";

// The page's own microphone capture: the microphone stream through an audio
// worklet that cuts it into fixed buffers, each converted to the core's PCM.
// Only used where the page captures the microphone itself (see
// `windowCapturesMicrophone`); where the core captures, none of this runs, so
// the voice is never sent twice.
//
// The browser objects are reached through `CaptureBrowser`, one small seam, so
// the whole start sequence can run in tests against fake streams and contexts.

export const PCM_PROCESSOR_NAME = "pcm-chunk-processor";
export const PCM_CHUNK_SAMPLES = 4096;

/**
 * The worklet processor, loaded from an in-memory module (the page ships no
 * separate worklet file). It copies the first channel of its first input into
 * a 4096-sample buffer and posts each full buffer, transferring it, so the
 * audio thread never waits for the page; it never ends by itself.
 */
export const PCM_PROCESSOR_SOURCE = `
class PcmChunkProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(${PCM_CHUNK_SAMPLES});
    this.filled = 0;
  }
  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (channel) {
      let offset = 0;
      while (offset < channel.length) {
        const count = Math.min(channel.length - offset, this.buffer.length - this.filled);
        this.buffer.set(channel.subarray(offset, offset + count), this.filled);
        this.filled += count;
        offset += count;
        if (this.filled === this.buffer.length) {
          this.port.postMessage(this.buffer, [this.buffer.buffer]);
          this.buffer = new Float32Array(${PCM_CHUNK_SAMPLES});
          this.filled = 0;
        }
      }
    }
    return true;
  }
}
registerProcessor("${PCM_PROCESSOR_NAME}", PcmChunkProcessor);
`;

type Listener = (event: unknown) => void;

export interface CaptureTrack {
  stop(): void;
  addEventListener(type: "ended", listener: Listener): void;
  removeEventListener(type: "ended", listener: Listener): void;
}

export interface CaptureStream {
  getTracks(): CaptureTrack[];
}

export interface CaptureNode {
  connect(destination: CaptureNode): unknown;
  disconnect(): void;
}

export interface CaptureWorkletNode extends CaptureNode {
  port: { onmessage: ((event: { data: unknown }) => void) | null; close?(): void };
  onprocessorerror: ((event: unknown) => void) | null;
}

export interface CaptureContext {
  readonly sampleRate: number;
  audioWorklet: { addModule(url: string): Promise<void> };
  createMediaStreamSource(stream: CaptureStream): CaptureNode;
  createGain(): CaptureNode & { gain: { value: number } };
  createMediaStreamDestination(): CaptureNode;
  close(): Promise<void>;
}

export interface CaptureBrowser {
  getUserMedia(constraints: { audio: Record<string, unknown> }): Promise<CaptureStream>;
  /** None when the web view offers no audio context. */
  createAudioContext(): CaptureContext | null;
  createWorkletNode(context: CaptureContext, name: string, options: Record<string, unknown>): CaptureWorkletNode;
  createModuleUrl(source: string): string;
  revokeModuleUrl(url: string): void;
}

const realBrowser: CaptureBrowser = {
  getUserMedia: async (constraints) => {
    if (!navigator.mediaDevices?.getUserMedia) throw new Error("media capture unavailable");
    return await navigator.mediaDevices.getUserMedia(constraints);
  },
  createAudioContext: () => {
    const Context = (window as { AudioContext?: typeof AudioContext }).AudioContext;
    return Context ? new Context() : null;
  },
  createWorkletNode: (context, name, options) =>
    new AudioWorkletNode(context as unknown as BaseAudioContext, name, options) as unknown as CaptureWorkletNode,
  createModuleUrl: (source) => URL.createObjectURL(new Blob([source], { type: "application/javascript" })),
  revokeModuleUrl: (url) => URL.revokeObjectURL(url),
};

interface PageCapture {
  enabled: boolean;
  browser: CaptureBrowser;
}

let forced: PageCapture | null = null;

/** Tests only: turn the page's capture on over fake browser objects (null restores the real ones). */
export function forcePageCaptureForTests(capture: PageCapture | null): void {
  forced = capture;
}

export function captureBrowser(): CaptureBrowser {
  return forced?.browser ?? realBrowser;
}

/**
 * Whether this page captures the microphone itself for a session or an audio
 * test of `audioSource`. The core captures both sources on the desktop
 * platforms we ship (the page and the core capturing together would send the
 * voice twice), so outside tests the page never opens it.
 */
export function windowCapturesMicrophone(audioSource: string): boolean {
  return (forced?.enabled ?? false) && audioSource !== "system";
}

/** A session's microphone: the voice processing on, one channel, 16 kHz asked for. */
export const SESSION_MIC_CONSTRAINTS = {
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1, sampleRate: 16_000 },
};

/** The audio test hears the raw microphone: nothing that would hide a weak signal. */
export const TEST_MIC_CONSTRAINTS = {
  audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
};

export async function openMicrophone(constraints: { audio: Record<string, unknown> }): Promise<CaptureStream> {
  return await captureBrowser().getUserMedia(constraints);
}

export function releaseMicrophone(stream: CaptureStream | null): void {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // A track that cannot stop is already gone.
    }
  }
}

export interface CaptureHandlers {
  /** One converted buffer, never empty. */
  onChunk(pcm: Int16Array): void;
  /** Called at most once: a track ended or the processor failed. */
  onDeath(): void;
}

export interface Capture {
  /** True once the graph runs; false when it could not be built (or was disposed first): dispose it then. */
  readonly ready: Promise<boolean>;
  /** Tears everything down and stops every track; safe at any time, more than once. */
  dispose(): void;
}

/**
 * Builds the capture graph over `stream`: source → worklet → gain 0 →
 * media-stream destination (the silent tail keeps the graph pulling without
 * playing anything). The stream belongs to the capture from now on.
 */
export function startCapture(stream: CaptureStream, handlers: CaptureHandlers): Capture {
  const browser = captureBrowser();
  const tracks = stream.getTracks();
  let disposed = false;
  let dead = false;
  let context: CaptureContext | null = null;
  let moduleUrl: string | null = null;
  const nodes: CaptureNode[] = [];
  let worklet: CaptureWorkletNode | null = null;

  const die = () => {
    if (dead || disposed) return;
    dead = true;
    handlers.onDeath();
  };
  const onTrackEnded = () => die();

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    for (const track of tracks) track.removeEventListener("ended", onTrackEnded);
    if (worklet) {
      worklet.port.onmessage = null;
      worklet.onprocessorerror = null;
    }
    for (const node of nodes) {
      try {
        node.disconnect();
      } catch {
        // Never connected: nothing to undo.
      }
    }
    if (context) void context.close().catch(() => {});
    if (moduleUrl) browser.revokeModuleUrl(moduleUrl);
    moduleUrl = null;
    releaseMicrophone(stream);
  };

  const build = async (): Promise<boolean> => {
    try {
      context = browser.createAudioContext();
    } catch (error) {
      logger.warn("AudioWorklet mic capture init failed", { error: String(error) });
      return false;
    }
    if (!context) return false;
    const ctx = context;
    try {
      moduleUrl = browser.createModuleUrl(PCM_PROCESSOR_SOURCE);
      await ctx.audioWorklet.addModule(moduleUrl);
      if (disposed) return false;
      const source = ctx.createMediaStreamSource(stream);
      const node = browser.createWorkletNode(ctx, PCM_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      const gain = ctx.createGain();
      gain.gain.value = 0;
      const sink = ctx.createMediaStreamDestination();
      worklet = node;
      nodes.push(source, node, gain, sink);
      node.port.onmessage = (event) => {
        if (disposed) return;
        try {
          const samples = event.data instanceof Float32Array ? event.data : new Float32Array(event.data as ArrayBuffer);
          const pcm = toCorePcm(samples, ctx.sampleRate);
          if (pcm.length > 0) handlers.onChunk(pcm);
        } catch (error) {
          logger.debug("Dropped a microphone buffer", { error: String(error) });
        }
      };
      node.onprocessorerror = () => die();
      for (const track of tracks) track.addEventListener("ended", onTrackEnded);
      source.connect(node);
      node.connect(gain);
      gain.connect(sink);
      return !disposed;
    } catch (error) {
      logger.warn("AudioWorklet mic capture init failed", { error: String(error) });
      return false;
    }
  };

  // A graph that did not come up is torn down by the caller's dispose, like any other.
  const ready = build();

  return { ready, dispose };
}
