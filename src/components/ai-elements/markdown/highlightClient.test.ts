import { afterEach, describe, expect, it, vi } from "vitest";
import type { CodeLanguage } from "./codeLanguages";
import type { HighlightedCode } from "./shikiHighlighter";

// The in-page highlighter, counted: it stands in for the real one.
const inPage = vi.hoisted(() => vi.fn(async (code: string) => ({ code, lines: [[{ content: code, color: "#page" }]] })));
vi.mock("./shikiHighlighter", () => ({ highlightCode: inPage }));

const highlighted = (code: string, color: string): HighlightedCode => ({ code, lines: [[{ content: code, color }]] });

// A browser worker as the page sees it: answers, or fails the way a script that cannot load does.
class FakeWorker {
  static started = 0;
  static behaviour: "answer" | "fail" | "throw" = "answer";
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: MessageEvent) => void) | null = null;
  terminated = false;

  constructor() {
    if (FakeWorker.behaviour === "throw") throw new DOMException("blocked", "SecurityError");
    FakeWorker.started += 1;
    if (FakeWorker.behaviour === "fail") setTimeout(() => this.onerror?.(new Event("error")), 0);
  }
  postMessage({ id, code }: { id: number; code: string }) {
    if (FakeWorker.behaviour !== "answer") return;
    setTimeout(() => this.onmessage?.(new MessageEvent("message", { data: { id, result: highlighted(code, "#worker") } })), 0);
  }
  terminate() {
    this.terminated = true;
  }
}

// A fresh page each time: the client keeps one worker per page.
async function freshClient(worker: typeof FakeWorker | undefined) {
  vi.resetModules();
  inPage.mockClear();
  FakeWorker.started = 0;
  vi.stubGlobal("Worker", worker);
  return import("./highlightClient");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("where code is highlighted", () => {
  it("in one worker, started by the first request, while it answers", async () => {
    FakeWorker.behaviour = "answer";
    const { highlight } = await freshClient(FakeWorker);
    const answers = await Promise.all([highlight("a", "python"), highlight("b", "rust")]);
    expect(answers.map((answer) => answer.lines[0][0])).toEqual([
      { content: "a", color: "#worker" },
      { content: "b", color: "#worker" },
    ]);
    expect(FakeWorker.started).toBe(1);
    expect(inPage).not.toHaveBeenCalled();
  });

  it.each([
    ["without Worker", undefined, "answer"],
    ["when the worker cannot be created", FakeWorker, "throw"],
    ["when the worker fails to start", FakeWorker, "fail"],
  ] as const)("in the page %s, for the waiting request and every later one", async (_case, worker, behaviour) => {
    FakeWorker.behaviour = behaviour;
    const { highlight } = await freshClient(worker);
    expect((await highlight("first", "python")).lines[0][0].color).toBe("#page");
    expect((await highlight("second", "python")).lines[0][0].color).toBe("#page");
    expect(inPage.mock.calls.map(([code]) => code)).toEqual(["first", "second"]);
    expect(FakeWorker.started).toBeLessThanOrEqual(1);
  });
});

describe("a block's requests", () => {
  function gatedRun() {
    const calls: { code: string; settle: (result: HighlightedCode | Error) => void }[] = [];
    const run = (code: string) =>
      new Promise<HighlightedCode>((resolve, reject) => {
        calls.push({ code, settle: (result) => (result instanceof Error ? reject(result) : resolve(result)) });
      });
    return { calls, run };
  }
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  const grammar: CodeLanguage = "python";

  it("keep one in flight and send only the latest code next", async () => {
    const { LatestHighlightRequests } = await freshClient(undefined);
    const { calls, run } = gatedRun();
    const delivered = vi.fn();
    const requests = new LatestHighlightRequests(delivered, run);

    for (const code of ["a", "ab", "abc", "abcd"]) requests.request(code, grammar);
    expect(calls.map((call) => call.code)).toEqual(["a"]);
    calls[0].settle(highlighted("a", "#1"));
    await flush();
    expect(delivered).toHaveBeenLastCalledWith({ ...highlighted("a", "#1"), grammar });
    expect(calls.map((call) => call.code)).toEqual(["a", "abcd"]);

    // A failed highlight delivers nothing and does not stop the next one.
    requests.request("abcde", grammar);
    calls[1].settle(new Error("grammar failed"));
    await flush();
    expect(delivered).toHaveBeenCalledTimes(1);
    expect(calls.map((call) => call.code)).toEqual(["a", "abcd", "abcde"]);
    calls[2].settle(highlighted("abcde", "#3"));
    await flush();
    expect(delivered).toHaveBeenLastCalledWith({ ...highlighted("abcde", "#3"), grammar });
  });

  it("deliver nothing once closed, and send nothing that was waiting", async () => {
    const { LatestHighlightRequests } = await freshClient(undefined);
    const { calls, run } = gatedRun();
    const delivered = vi.fn();
    const requests = new LatestHighlightRequests(delivered, run);
    requests.request("a", grammar);
    requests.request("ab", grammar);
    requests.close();
    calls[0].settle(highlighted("a", "#1"));
    await flush();
    expect(delivered).not.toHaveBeenCalled();
    expect(calls).toHaveLength(1);
  });
});
