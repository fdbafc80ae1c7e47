import type {
  CaptureBrowser,
  CaptureContext,
  CaptureNode,
  CaptureStream,
  CaptureTrack,
  CaptureWorkletNode,
} from "../micCapture";

// Stand-ins for the web view's media objects (a microphone stream, an audio
// context with its worklet), recording what the capture does with them so a
// test can check that every failure path lets go of the microphone.

type Listener = (event: unknown) => void;

export class FakeTrack implements CaptureTrack {
  stopped = false;
  readonly listeners = new Set<Listener>();
  stop(): void {
    this.stopped = true;
  }
  addEventListener(_type: "ended", listener: Listener): void {
    this.listeners.add(listener);
  }
  removeEventListener(_type: "ended", listener: Listener): void {
    this.listeners.delete(listener);
  }
  /** The device went away. */
  end(): void {
    this.stopped = true;
    for (const listener of [...this.listeners]) listener({ type: "ended" });
  }
}

export class FakeStream implements CaptureStream {
  readonly tracks = [new FakeTrack()];
  getTracks(): FakeTrack[] {
    return this.tracks;
  }
  get released(): boolean {
    return this.tracks.every((t) => t.stopped);
  }
}

export class FakeNode implements CaptureNode {
  readonly outputs: FakeNode[] = [];
  disconnected = false;
  constructor(readonly kind: string) {}
  connect(destination: CaptureNode): unknown {
    this.outputs.push(destination as FakeNode);
    return destination;
  }
  disconnect(): void {
    this.disconnected = true;
  }
}

export class FakeWorkletNode extends FakeNode implements CaptureWorkletNode {
  port: CaptureWorkletNode["port"] = { onmessage: null };
  onprocessorerror: ((event: unknown) => void) | null = null;
  constructor(
    readonly name: string,
    readonly options: Record<string, unknown>,
  ) {
    super("worklet");
  }
  /** The processor posts one buffer. */
  post(samples: Float32Array): void {
    this.port.onmessage?.({ data: samples });
  }
}

export class FakeContext implements CaptureContext {
  closed = false;
  readonly modules: string[] = [];
  readonly gains: Array<FakeNode & { gain: { value: number } }> = [];
  source: FakeNode | null = null;
  sink: FakeNode | null = null;
  constructor(
    readonly sampleRate: number,
    private readonly loadModule: () => Promise<void>,
  ) {}
  audioWorklet = {
    addModule: async (url: string) => {
      this.modules.push(url);
      await this.loadModule();
    },
  };
  createMediaStreamSource(): FakeNode {
    this.source = new FakeNode("source");
    return this.source;
  }
  createGain(): FakeNode & { gain: { value: number } } {
    const gain = Object.assign(new FakeNode("gain"), { gain: { value: 1 } });
    this.gains.push(gain);
    return gain;
  }
  createMediaStreamDestination(): FakeNode {
    this.sink = new FakeNode("destination");
    return this.sink;
  }
  async close(): Promise<void> {
    this.closed = true;
  }
}

export interface FakeCaptureOptions {
  /** getUserMedia rejects with this. */
  micError?: unknown;
  /** The web view offers no audio context. */
  noContext?: boolean;
  /** Loading the worklet module rejects with this. */
  moduleError?: unknown;
  /** Loading the module waits for `finishModule()`. */
  holdModule?: boolean;
  sampleRate?: number;
}

export function fakeCaptureBrowser(options: FakeCaptureOptions = {}) {
  const streams: FakeStream[] = [];
  const contexts: FakeContext[] = [];
  const worklets: FakeWorkletNode[] = [];
  const constraints: Array<{ audio: Record<string, unknown> }> = [];
  const created: string[] = [];
  const revoked: string[] = [];
  const sources: string[] = [];
  let finish: () => void = () => {};
  const held = new Promise<void>((resolve) => (finish = resolve));

  const browser: CaptureBrowser = {
    getUserMedia: async (wanted) => {
      constraints.push(wanted);
      if (options.micError !== undefined) throw options.micError;
      const stream = new FakeStream();
      streams.push(stream);
      return stream;
    },
    createAudioContext: () => {
      if (options.noContext) return null;
      const context = new FakeContext(options.sampleRate ?? 48_000, async () => {
        if (options.holdModule) await held;
        if (options.moduleError !== undefined) throw options.moduleError;
      });
      contexts.push(context);
      return context;
    },
    createWorkletNode: (_context, name, nodeOptions) => {
      const node = new FakeWorkletNode(name, nodeOptions);
      worklets.push(node);
      return node;
    },
    createModuleUrl: (source) => {
      const url = `blob:fake/${created.length + 1}`;
      created.push(url);
      sources.push(source);
      return url;
    },
    revokeModuleUrl: (url) => void revoked.push(url),
  };

  return {
    browser,
    streams,
    contexts,
    worklets,
    constraints,
    moduleUrls: { created, revoked, sources },
    finishModule: () => finish(),
    /** Whether anything of the browser's media was touched at all. */
    touched: () => constraints.length + contexts.length + created.length > 0,
  };
}
