import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { loadEnglishTexts } from "../../../i18n/testing";
import type { ListenRequest } from "../../../lib/api/listenApi";
import { cn } from "../../../lib/utils";
import { DROP_ROWS, ListenRequestsPanel, ListenTranscriptPanel, OPEN_ROWS, ROW_WINDOW } from "./ListenPanels";
import { applyTranscriptEvent, clockTime, type TranscriptEntry } from "./logic/transcript";

// Every drawn row formats its time once: the count of calls is the count of rows drawn.
vi.mock("./logic/transcript", async (original) => {
  const actual = await original<typeof import("./logic/transcript")>();
  return { ...actual, clockTime: vi.fn(actual.clockTime) };
});

// A request row builds its class names once per drawing: the count of calls is the count of rows drawn.
vi.mock("../../../lib/utils", async (original) => {
  const actual = await original<typeof import("../../../lib/utils")>();
  return { ...actual, cn: vi.fn(actual.cn) };
});

beforeAll(loadEnglishTexts);
afterEach(cleanup);

const BASE = Date.UTC(2026, 0, 5, 9, 0, 0);
const line = (n: number, text: string, isFinal: boolean) => ({ itemId: `item-${n}`, contentIndex: 0, order: n, timestamp: BASE + n * 4000, text, isFinal });

function transcriptOf(lines: number): TranscriptEntry[] {
  let list: TranscriptEntry[] = [];
  for (let n = 0; n < lines; n += 1) list = applyTranscriptEvent(list, line(n, `line ${n}`, true), "remote");
  return list;
}

describe("ListenTranscriptPanel", () => {
  const addDelta = (list: TranscriptEntry[]) => applyTranscriptEvent(list, line(300, "new", false), "remote");
  // Each case: the transcript first drawn (300 lines, then `setup`), the change, and how many rows draw again.
  it.each<[string, (list: TranscriptEntry[]) => TranscriptEntry[], (list: TranscriptEntry[]) => TranscriptEntry[], number]>([
    ["a new line draws only its row", (list) => list, addDelta, 1],
    ["a final text redraws only its own row", addDelta, (list) => applyTranscriptEvent(list, line(300, "new words", true), "remote"), 1],
    ["a late piece for a final line draws nothing", (list) => list, (list) => applyTranscriptEvent(list, line(5, " again", false), "remote"), 0],
  ])("%s", (_, setup, change, drawnAgain) => {
    const before = setup(transcriptOf(300));
    const panel = (entries: TranscriptEntry[]) => <ListenTranscriptPanel entries={entries} systemAudio isListening onClose={() => {}} />;
    const { rerender } = render(panel(before));
    vi.mocked(clockTime).mockClear();
    const after = change(before);
    rerender(panel(after));
    expect(vi.mocked(clockTime)).toHaveBeenCalledTimes(drawnAgain);
    expect(screen.getAllByTestId("transcript-entry")).toHaveLength(OPEN_ROWS + after.length - before.length);
  });

  it("joins a line to the previous one of its side within 3.5 s with system audio, redrawing that paragraph only", () => {
    const before = transcriptOf(10);
    const joined = applyTranscriptEvent(before, { ...line(10, "tail", true), timestamp: BASE + 9 * 4000 + 3000 }, "remote");
    const { rerender } = render(<ListenTranscriptPanel entries={before} systemAudio isListening onClose={() => {}} />);
    vi.mocked(clockTime).mockClear();
    rerender(<ListenTranscriptPanel entries={joined} systemAudio isListening onClose={() => {}} />);
    const rows = screen.getAllByTestId("transcript-entry");
    expect(rows).toHaveLength(10);
    expect(rows[9]?.textContent).toContain("line 9 tail");
    expect(rows[0]?.textContent).toMatch(/^Other side/);
    expect(vi.mocked(clockTime)).toHaveBeenCalledTimes(1);
  });

  it("draws the newest rows, following the end, and the earlier ones once the reader scrolls to the top", () => {
    const texts = () => screen.getAllByTestId("transcript-entry").map((row) => row.querySelector("p")?.textContent);
    const panel = (entries: TranscriptEntry[]) => <ListenTranscriptPanel entries={entries} systemAudio isListening onClose={() => {}} />;
    const add = (list: TranscriptEntry[], from: number, count: number) => {
      for (let n = from; n < from + count; n += 1) list = applyTranscriptEvent(list, line(n, `line ${n}`, true), "remote");
      return list;
    };
    let list = transcriptOf(500);
    const { rerender, container } = render(panel(list));
    expect([texts().length, texts()[0], texts().at(-1)]).toEqual([OPEN_ROWS, `line ${500 - OPEN_ROWS}`, "line 499"]);

    // Following: new lines are appended and the drawn ones stay, until a whole step can go at once.
    list = add(list, 500, 1);
    rerender(panel(list));
    expect([texts().length, texts()[0], texts().at(-1)]).toEqual([OPEN_ROWS + 1, `line ${500 - OPEN_ROWS}`, "line 500"]);
    list = add(list, 501, DROP_ROWS - 1);
    rerender(panel(list));
    expect([texts().length, texts()[0]]).toEqual([OPEN_ROWS + DROP_ROWS, `line ${500 - OPEN_ROWS}`]);
    list = add(list, 500 + DROP_ROWS, 1);
    rerender(panel(list));
    const last = 500 + DROP_ROWS;
    expect([texts().length, texts()[0], texts().at(-1)]).toEqual([OPEN_ROWS, `line ${last - OPEN_ROWS + 1}`, `line ${last}`]);

    // The reader scrolls up to the top of the drawn rows.
    const scroller = container.querySelector<HTMLElement>("ul")!.parentElement!;
    Object.defineProperty(scroller, "scrollHeight", { configurable: true, value: 8000 });
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 400 });
    scroller.scrollTop = 0;
    fireEvent.scroll(scroller);
    expect([texts().length, texts()[0]]).toEqual([OPEN_ROWS + ROW_WINDOW, `line ${last - OPEN_ROWS - ROW_WINDOW + 1}`]);

    // Reading above: new lines are added below, nothing above moves away, however many come.
    list = add(list, last + 1, ROW_WINDOW + 1);
    rerender(panel(list));
    expect([texts().length, texts()[0], texts().at(-1)]).toEqual([
      OPEN_ROWS + 2 * ROW_WINDOW + 1,
      `line ${last - OPEN_ROWS - ROW_WINDOW + 1}`,
      `line ${last + ROW_WINDOW + 1}`,
    ]);

    // A new session's empty transcript, then its first line: drawn from its start.
    rerender(panel([]));
    rerender(panel(transcriptOf(3)));
    expect(texts()).toEqual(["line 0", "line 1", "line 2"]);
  });
});

describe("the transcript's text size", () => {
  it("is one named control whose steps store the size and stop at the ends; an unknown stored size reads as 15", () => {
    window.localStorage.setItem("kiru.listen.transcriptFontSize", "14");
    render(<ListenTranscriptPanel entries={transcriptOf(1)} systemAudio={false} isListening={false} onClose={() => {}} />);
    const control = screen.getByRole("group", { name: "Text size" });
    const size = within(control).getByTestId("transcript-font-size");
    const larger = within(control).getByRole("button", { name: "Larger text" });
    const smaller = within(control).getByRole("button", { name: "Smaller text" });
    expect(size.textContent).toBe("15");
    fireEvent.click(larger);
    fireEvent.click(larger);
    expect([size.textContent, larger.hasAttribute("disabled")]).toEqual(["19", true]);
    expect(window.localStorage.getItem("kiru.listen.transcriptFontSize")).toBe("19");
    for (let i = 0; i < 3; i += 1) fireEvent.click(smaller);
    expect([size.textContent, smaller.hasAttribute("disabled")]).toEqual(["13", true]);
    expect(screen.getByTestId("transcript-entry").querySelector("p")?.style.fontSize).toBe("13px");
  });
});

describe("ListenRequestsPanel", () => {
  const request = (n: number, over: Partial<ListenRequest> = {}): ListenRequest => ({
    id: `r${n}`,
    question: `question ${n}`,
    answer: "",
    suggestions: [],
    status: "available",
    generationId: null,
    generationOrder: n,
    translationLanguage: null,
    version: 1,
    ...over,
  });
  const list = Array.from({ length: 30 }, (_, n) => request(n));
  const swap = (at: number, next: ListenRequest) => list.map((r, i) => (i === at ? next : r));
  // Each case: the change to the list (and the shown id), and how many rows draw again.
  it.each<[string, ListenRequest[], string | null, number]>([
    ["an answer streaming into a request draws no row", swap(29, request(29, { answer: "partial", version: 7, status: "available" })), "r29", 0],
    ["a status change draws that row", swap(29, request(29, { status: "generating" })), "r29", 1],
    ["a new request draws its row only", [...list, request(30)], "r29", 1],
    ["the whole list again as new objects draws nothing", list.map((r) => ({ ...r })), "r29", 0],
    ["picking another request draws the two rows", list, "r3", 2],
  ])("%s", (_, next, shownId, drawnAgain) => {
    const onSelect = vi.fn();
    const { rerender } = render(<ListenRequestsPanel requests={list} shownId="r29" onSelect={onSelect} />);
    vi.mocked(cn).mockClear();
    rerender(<ListenRequestsPanel requests={next} shownId={shownId} onSelect={() => onSelect("latest")} />);
    expect(vi.mocked(cn)).toHaveBeenCalledTimes(drawnAgain);
    expect(screen.getAllByTestId("listen-request")).toHaveLength(next.length);
    // Rows kept from before still reach the owner's latest handler.
    fireEvent.click(screen.getAllByTestId("listen-request")[0]);
    expect(onSelect).toHaveBeenCalledWith("latest");
  });
});
