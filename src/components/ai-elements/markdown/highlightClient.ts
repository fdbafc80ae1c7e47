// Code highlighting for the page: in one worker, created the first time a code
// block asks, or in the page itself where workers are missing or the worker
// fails. Each block keeps at most one request in flight.
import type { CodeLanguage } from "./codeLanguages";
import { loadHighlighter } from "./lazyRenderers";
import type { HighlightedCode } from "./shikiHighlighter";

export interface HighlightRequest {
  id: number;
  code: string;
  grammar: CodeLanguage;
}

export type HighlightAnswer = { id: number; result: HighlightedCode } | { id: number; error: string };

interface Waiting {
  code: string;
  grammar: CodeLanguage;
  resolve: (result: HighlightedCode) => void;
  reject: (error: unknown) => void;
}

function highlightInPage(code: string, grammar: CodeLanguage): Promise<HighlightedCode> {
  return loadHighlighter().then((highlighter) => highlighter.highlightCode(code, grammar));
}

// undefined: not started yet; null: highlighting runs in the page from now on.
let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<number, Waiting>();

// The worker's requests move to the page, and so does every later one.
function giveUpWorker() {
  worker?.terminate();
  worker = null;
  const moved = [...waiting.values()];
  waiting.clear();
  for (const request of moved) highlightInPage(request.code, request.grammar).then(request.resolve, request.reject);
}

function startWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  let started: Worker;
  try {
    started = new Worker(new URL("./highlightWorker.ts", import.meta.url), { type: "module", name: "code highlighter" });
  } catch {
    return null;
  }
  started.onmessage = ({ data }: MessageEvent<HighlightAnswer>) => {
    const request = waiting.get(data.id);
    if (!request) return;
    waiting.delete(data.id);
    if ("result" in data) request.resolve(data.result);
    else request.reject(new Error(data.error));
  };
  // A script that cannot load or throws outside a request, or an answer that cannot be read.
  started.onerror = giveUpWorker;
  started.onmessageerror = giveUpWorker;
  return started;
}

/** Splits code into coloured tokens, off the page's main thread where it can. */
export function highlight(code: string, grammar: CodeLanguage): Promise<HighlightedCode> {
  if (worker === undefined) worker = startWorker();
  if (!worker) return highlightInPage(code, grammar);
  const id = nextId++;
  const running = worker;
  return new Promise((resolve, reject) => {
    waiting.set(id, { code, grammar, resolve, reject });
    running.postMessage({ id, code, grammar } satisfies HighlightRequest);
  });
}

export type HighlightedBlock = HighlightedCode & { grammar: CodeLanguage };

/**
 * One code block's requests: while one runs, only the latest code waits to be
 * sent next, so a streaming block costs one highlight at a time whatever its
 * update rate. Nothing is delivered once closed.
 */
export class LatestHighlightRequests {
  private next: { code: string; grammar: CodeLanguage } | undefined;
  private running = false;
  private closed = false;

  constructor(
    private readonly deliver: (block: HighlightedBlock) => void,
    private readonly run: (code: string, grammar: CodeLanguage) => Promise<HighlightedCode> = highlight,
  ) {}

  request(code: string, grammar: CodeLanguage) {
    this.next = { code, grammar };
    if (!this.running) void this.drain();
  }

  close() {
    this.closed = true;
    this.next = undefined;
  }

  private async drain() {
    this.running = true;
    while (this.next && !this.closed) {
      const { code, grammar } = this.next;
      this.next = undefined;
      try {
        const result = await this.run(code, grammar);
        if (!this.closed) this.deliver({ ...result, grammar });
      } catch {
        // Without a highlight the code stays readable as plain text.
      }
    }
    this.running = false;
  }
}
