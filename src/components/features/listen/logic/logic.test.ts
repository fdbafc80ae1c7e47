import { describe, expect, it } from "vitest";
import type { ListenRequest } from "../../../../lib/api/listenApi";
import { mainAnswerText, translatedAnswerText, section } from "./answerSections";
import { INITIAL_PIPELINE, nextPipeline, pipelineAlert, type Pipeline, type PipelineEvent } from "./diagnostics";
import { liveRequest, mergeRequests, shownRequest } from "./requests";
import { pcmLevel, pcmToBase64, toCorePcm } from "./pcm";
import { INITIAL_VIEW, frameShare, listenReducer, type ListenAction } from "./session";
import {
  applyTranscriptEvent,
  displayedTranscript,
  displayedTranscriptAfter,
  formatElapsed,
  noteTranscriptText,
  readFontSize,
  type DisplayedTranscript,
  type TranscriptEntry,
} from "./transcript";

const req = (id: string, fields: Partial<ListenRequest> = {}): ListenRequest => ({
  id,
  question: `q ${id}`,
  answer: "",
  suggestions: [],
  status: "available",
  generationId: null,
  generationOrder: 0,
  translationLanguage: null,
  version: 1,
  ...fields,
});

describe("request merges", () => {
  it.each([
    ["a lower version is ignored", 3, 2, "kept"],
    ["an equal version replaces", 3, 3, "incoming"],
    ["a higher version replaces", 3, 4, "incoming"],
  ])("%s", (_name, kept, incoming, winner) => {
    const list = mergeRequests([req("a", { version: kept, answer: "kept" })], [req("a", { version: incoming, answer: "incoming" })]);
    expect(list).toHaveLength(1);
    expect(list[0].answer).toBe(winner);
  });

  it("appends unseen requests in arrival order and keeps the others in place", () => {
    const list = mergeRequests([req("a"), req("b")], [req("c"), req("a", { version: 2, status: "queued" }), req("d")]);
    expect(list.map((r) => `${r.id}:${r.status}`)).toEqual(["a:queued", "b:available", "c:available", "d:available"]);
  });

  it("follows the generating request, else the latest generation; a selection freezes the view", () => {
    const done = [
      req("a", { status: "answered", generationId: "g1", generationOrder: 1 }),
      req("b", { status: "answered", generationId: "g3", generationOrder: 3 }),
      req("c", { status: "answered", generationId: "g2", generationOrder: 2 }),
      req("d"),
    ];
    expect(liveRequest(done)?.id).toBe("b");
    const generating = mergeRequests(done, [req("d", { version: 2, status: "generating", generationId: "g4", generationOrder: 4 })]);
    expect(liveRequest(generating)?.id).toBe("d");
    expect(shownRequest(generating, false, "a")?.id).toBe("a");
    expect(liveRequest([req("x"), req("y")])).toBeNull();
  });
});

describe("answer sections", () => {
  const bilingual = "ORIGINAL_ANSWER:\nJe suis développeur.\nTRANSLATED_ANSWER:\nI am a developer.";

  it("splits the original and translated answers when a language is in effect", () => {
    expect(mainAnswerText(bilingual, "en")).toBe("Je suis développeur.");
    expect(translatedAnswerText(bilingual)).toBe("I am a developer.");
  });

  it("shows the whole text, headers included, without a language", () => {
    expect(mainAnswerText(bilingual, null)).toBe(bilingual);
  });

  it.each([
    ["bold and brackets", "**[ORIGINAL_QUESTION]**:\nQui êtes-vous ?\n**[TRANSLATED_QUESTION]**:\nWho are you?", "ORIGINAL_QUESTION", "Qui êtes-vous ?"],
    ["labels in any case", "original_answer: Oui\ntranslated_answer: Yes", "TRANSLATED_ANSWER", "Yes"],
    ["ORIGINAL stops only at TRANSLATION", "ORIGINAL\nA\nORIGINAL_QUESTION\nB\nTRANSLATION\nC", "ORIGINAL", "A\nORIGINAL_QUESTION\nB"],
    ["TRANSLATION runs to the end", "ORIGINAL\nA\nTRANSLATION\nB\nORIGINAL_ANSWER\nC", "TRANSLATION", "B\nORIGINAL_ANSWER\nC"],
    ["a label inside a line is no header", "Say ORIGINAL_ANSWER here", "ORIGINAL_ANSWER", null],
    ["a first word that is a label is no header", "Answer the phone first.", "ANSWER", null],
    ["a label alone on its line is a header", "Intro\nANSWER\nShort one", "ANSWER", "Short one"],
  ])("%s", (_name, text, label, expected) => {
    expect(section(text, label as "ORIGINAL")).toBe(expected);
  });

  it("falls back to ORIGINAL and TRANSLATION, then applies the ANSWER rule", () => {
    const text = "ORIGINAL:\nContexte\nANSWER: Réponse courte\nTRANSLATION:\nANSWER: Short answer";
    expect(mainAnswerText(text, "en")).toBe("Réponse courte");
    expect(translatedAnswerText(text)).toBe("Short answer");
    expect(mainAnswerText("Plain answer  ", "en")).toBe("");
    expect(translatedAnswerText("Plain answer")).toBe("");
  });
});

describe("transcript", () => {
  const ev = (itemId: string, text: string, isFinal: boolean, order: number, timestamp = 1000, contentIndex = 0) => ({
    itemId,
    contentIndex,
    text,
    isFinal,
    order,
    timestamp,
  });
  const feed = (events: ReturnType<typeof ev>[], source: "user" | "remote" = "remote") =>
    events.reduce<TranscriptEntry[]>((list, e) => applyTranscriptEvent(list, e, source), []);

  it("grows an entry by deltas, settles it by the final text and ignores later pieces", () => {
    const list = feed([ev("i1", "Hel", false, 1), ev("i1", "lo", false, 1), ev("i1", "Hello there.", true, 1), ev("i1", " late", false, 1)]);
    expect(list).toEqual([{ id: "i1:0", text: "Hello there.", source: "remote", timestamp: 1000, order: 1, isFinal: true }]);
  });

  it("keeps entries sorted by order, then by id, whatever the arrival order", () => {
    const list = feed([ev("i3", "c", true, 3), ev("i1", "a", true, 1), ev("i2", "b2", true, 2, 1000, 1), ev("i2", "b1", true, 2)]);
    expect(list.map((e) => e.id)).toEqual(["i1:0", "i2:0", "i2:1", "i3:0"]);
  });

  it.each([
    [true, 3000, 1],
    [true, 4000, 2],
    [false, 4000, 1],
    [false, 60000, 1],
  ])("system audio %s, pieces %i ms apart: %i paragraph(s)", (systemAudio, gap, paragraphs) => {
    const list = feed([ev("a", "First.", true, 1, 10_000), ev("b", "Second.", true, 2, 10_000 + gap)], systemAudio ? "remote" : "user");
    const shown = displayedTranscript(list, systemAudio);
    expect(shown).toHaveLength(paragraphs);
    if (paragraphs === 1) expect(shown[0]).toMatchObject({ text: "First. Second.", timestamp: 10_000 + gap });
  });

  it.each([
    [1, true],
    [2, false],
    [3, true],
    [4, false],
  ])("folding on from the previous paragraphs shows what a whole fold shows (seed %i, system audio %s)", (seed, systemAudio) => {
    // A small deterministic generator: lines out of order, deltas then finals, blanks, both sides, gaps around 3.5 s.
    let state = seed;
    const next = (n: number) => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state % n;
    };
    let list: TranscriptEntry[] = [];
    let folded: DisplayedTranscript | null = null;
    for (let step = 0; step < 400; step += 1) {
      const item = Math.max(0, Math.floor(step / 3) - next(3));
      const text = next(8) === 0 ? "  " : `w${step}${next(2) ? "." : ""}`;
      const event = ev(`i${item}`, text, next(3) !== 0, item, 10_000 + item * (next(2) ? 3000 : 4000), next(6) === 0 ? 1 : 0);
      list = applyTranscriptEvent(list, event, next(4) === 0 ? "user" : "remote");
      const before: DisplayedTranscript | null = folded;
      folded = displayedTranscriptAfter(list, systemAudio, folded);
      expect(folded.paragraphs, `after event ${step}`).toEqual(displayedTranscript(list, systemAudio));
      if (before !== null && before.list.length > 0 && list.length > before.list.length && list.slice(0, -1).every((e, i) => e === before.list[i])) {
        // A line added at the end keeps every paragraph but the last as it was.
        const kept = Math.max(0, before.paragraphs.length - 1);
        expect(folded.paragraphs.slice(0, kept).every((p, i) => p === before.paragraphs[i])).toBe(true);
      }
    }
    // The other join rule folds everything again.
    expect(displayedTranscriptAfter(list, !systemAudio, folded).paragraphs).toEqual(displayedTranscript(list, !systemAudio));
  });

  it("never joins across sides, into a piece not yet final, or with blank entries", () => {
    let list = feed([ev("a", "Mine.", true, 1)], "user");
    list = applyTranscriptEvent(list, ev("b", "Theirs.", true, 2), "remote");
    list = applyTranscriptEvent(list, ev("c", "   ", true, 3), "remote");
    list = applyTranscriptEvent(list, ev("d", "Still talk", false, 4), "remote");
    expect(displayedTranscript(list, false).map((e) => e.text)).toEqual(["Mine.", "Theirs.", "Still talk"]);
    expect(noteTranscriptText(list)).toBe("USER: Mine.\nREMOTE: Theirs.\nREMOTE: Still talk");
  });

  it.each([
    ["14", 15],
    ["13", 13],
    ["19", 19],
    [null, 15],
    ["abc", 15],
  ])("font size stored as %s reads %i", (stored, size) => {
    expect(readFontSize(stored)).toBe(size);
  });

  it.each([
    [0, "00:00"],
    [307, "05:07"],
    [3665, "61:05"],
  ])("timer after %i s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("frame share", () => {
  const line = (text: string): ListenAction[] => [
    { type: "transcript", list: [{ id: text, text, source: "remote", timestamp: 0, order: 0, isFinal: true }] },
    { type: "pipeline", event: { kind: "transcript", text } },
  ];
  const piece = (accumulated: string): ListenAction[] => [
    { type: "requests", list: [req("r", { answer: accumulated, status: "generating", version: accumulated.length + 1 })] },
    { type: "answer-chunk", accumulated, question: "q" },
  ];
  const live = listenReducer(INITIAL_VIEW, { type: "connected", now: 0 });
  const applied = (actions: readonly ListenAction[]) => actions.reduce(listenReducer, live);

  it("draws the transcript and the answer in frames of their own, alternately, to the same end", () => {
    const arrived = [...line("a"), ...piece("x"), ...line("b"), ...piece("xy")];
    let queue: ListenAction[] = arrived;
    let drew: ReturnType<typeof frameShare>["drew"] = null;
    const frames: ListenAction[][] = [];
    while (queue.length > 0) {
      const share = frameShare(queue, drew);
      frames.push(share.now);
      queue = share.later;
      drew = share.drew;
    }
    expect(frames.map((f) => f.map((a) => a.type))).toEqual([
      ["transcript", "pipeline", "transcript", "pipeline"],
      ["requests", "answer-chunk", "requests", "answer-chunk"],
    ]);
    expect(frames.flat().reduce(listenReducer, live)).toEqual(applied(arrived));
    // After the transcript went, the answer goes first.
    expect(frameShare(arrived, "transcript").now.map((a) => a.type)).toEqual(["requests", "answer-chunk", "requests", "answer-chunk"]);
  });

  it.each<[string, ListenAction[]]>([
    ["only transcript lines", [...line("a"), ...line("b")]],
    ["only answer pieces", [...piece("x"), { type: "answer-end", answer: "x", question: "q" }]],
    ["a new connection among them", [...line("a"), { type: "connected", now: 1 }, ...piece("x")]],
    ["an answer error among them", [...line("a"), { type: "answer-error", text: "e", message: "m" }, ...piece("x")]],
    ["a panel change among them", [...piece("x"), { type: "panel", panel: null }, ...line("a")]],
  ])("applies everything at once, in arrival order, for %s", (_, actions) => {
    expect(frameShare(actions, null)).toEqual({ now: actions, later: [], drew: null });
  });
});

describe("diagnostics", () => {
  const run = (events: PipelineEvent[], active = true, from: Pipeline = INITIAL_PIPELINE) =>
    events.reduce((state, event) => nextPipeline(state, event, active), from);

  it.each<[string, PipelineEvent[], Partial<Pipeline>, ReturnType<typeof pipelineAlert>]>([
    ["a level means audio arrived", [{ kind: "mic-level", level: 0.2 }], { audio: "received" }, null],
    ["a level that is not a number changes nothing", [{ kind: "mic-level", level: Number.NaN }], { audio: "waiting" }, null],
    ["no signal before any audio", [{ kind: "no-signal" }], { audio: "no_data" }, "warning"],
    ["no signal after audio changes nothing", [{ kind: "mic-level", level: 0.1 }, { kind: "no-signal" }], { audio: "received" }, null],
    ["a failed capture stays failed", [{ kind: "capture-failed" }, { kind: "mic-level", level: 0.5 }], { audio: "failed" }, "issue"],
    ["transcription failure", [{ kind: "answer-error", text: "Realtime transcription failed" }], { transcript: "failed", answer: "waiting" }, "issue"],
    ["answer failure", [{ kind: "answer-error", text: "boom" }], { answer: "failed" }, "issue"],
    ["an empty answer is no answer", [{ kind: "answer-start" }, { kind: "answer-end", answer: " " }], { answer: "waiting" }, null],
    ["recent lines count as transcript", [{ kind: "recent-transcript", lines: ["", "hello"] }], { transcript: "received" }, null],
    ["an interruption", [{ kind: "transport-interrupted" }], { interrupted: true }, "issue"],
  ])("%s", (_name, events, expected, alert) => {
    const state = run(events);
    expect(state).toMatchObject(expected);
    expect(pipelineAlert(state)).toBe(alert);
  });

  it("outside a session only interruptions count, and a connection resets everything", () => {
    const idle = run([{ kind: "capture-failed" }, { kind: "answer-start" }, { kind: "transport-interrupted" }], false);
    expect(idle).toEqual({ ...INITIAL_PIPELINE, interrupted: true });
    expect(run([{ kind: "connected" }], false, idle)).toEqual(INITIAL_PIPELINE);
  });
});

describe("microphone samples for the core", () => {
  it.each([
    ["same rate keeps the samples", [0, 0.5, -0.5, 1], 24_000, [0, 16384, -16384, 32767]],
    ["48 kHz halves the count", [0, 0.5, 1, 0.5], 48_000, [0, 32767]],
    ["12 kHz interpolates between neighbours, repeating the last", [0, 1], 12_000, [0, 16384, 32767, 32767]],
    ["out of range values are clamped", [2, -2], 24_000, [32767, -32768]],
    ["one sample at a high rate still gives one", [0.25], 96_000, [8192]],
    ["nothing gives nothing", [], 16_000, []],
  ])("%s", (_name, input, rate, expected) => {
    expect(Array.from(toCorePcm(Float32Array.from(input), rate))).toEqual(expected);
  });

  it("writes little-endian bytes in Base64 and measures the level", () => {
    expect(pcmToBase64(Int16Array.from([1, -2]))).toBe(btoa(String.fromCharCode(1, 0, 0xfe, 0xff)));
    expect(pcmLevel(Int16Array.from([32767, -32767]))).toBe(1);
    expect(pcmLevel(new Int16Array(0))).toBe(0);
  });
});
