// Listen window figures of the real app, printed and never judged. The bar's
// page plays the core: it emits the realtime events through the bridge, so
// they reach the listen window exactly as the session's would.
//   1. a long transcript: 2,000 lines (a delta, then the final text) at 100
//      events/s, the transcript panel open and following the bottom;
//   2. then a 4,000-character Markdown answer at 60 updates/s while the
//      transcript deltas go on;
// per phase the listen page's frame intervals (p50, p95, max, frames over
// 16 ms), the CPU time the app's processes spent (the listen page's web
// process apart), which a busy machine stretches far less than the frames,
// and, for the transcript, event arrival → the next frame after the DOM
// shows its text; then opening the transcript panel on those lines. When the
// window's height follows a growing answer, the phase also says in how many
// steps and what the frames away from those steps took: WebKit builds the
// page's buffers again at each new size.
// Interview mode with lines 4 s apart keeps every line its own row.

import { By } from "selenium-webdriver";
import { descendantPids, eventually, inPage, openListenPage, startApp, tempHome } from "../../tests/e2e/harness.mjs";
import { cpuTicks, median, ms, quantile, runBenchmark, ticksPerSecond } from "./figures.mjs";
import fs from "node:fs";

const lines = Number(process.env.KIRU_BENCH_LISTEN_LINES ?? 2000);
const eventsPerSecond = 100;
const answerChars = 4000;
const updatesPerSecond = 60;
const opens = 5;
const targets = { frameMs: 16, openPanelMs: 100 };
// One 60 Hz period is 16.7 ms: a frame counts as over 16 ms past that and the timer's jitter.
const overFrameMs = 17.5;
// A frame this near a change of the window's size counts as the change's.
const resizeReach = 150;



/** Clock ticks per thread of `pid`, by thread name with any number at its end dropped (the GL rasteriser's "llvmpipe-3" counts as "llvmpipe"). */
function threadTicks(pid) {
  const ticks = new Map();
  let tids = [];
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return ticks;
  }
  for (const tid of tids) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim().replace(/-?\d+$/, "");
      ticks.set(name, (ticks.get(name) ?? 0) + cpuTicks(`${pid}/task/${tid}`));
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

/**
 * The CPU time of every process under `rootPid` from now on: the closure
 * gives the whole, the busiest process (the listen page's) and that one's
 * busiest kinds of thread, which say whether the page's own thread, the
 * painters or the compositor's GL rasteriser took the time.
 */
function cpuMeter(rootPid) {
  const pids = descendantPids(rootPid);
  const before = pids.map(cpuTicks);
  const threadsBefore = pids.map(threadTicks);
  const started = performance.now();
  return () => {
    const spent = pids.map((pid, i) => ((cpuTicks(pid) - before[i]) * 1000) / ticksPerSecond);
    const busiest = spent.indexOf(Math.max(...spent));
    const threads = [...threadTicks(pids[busiest])]
      .map(([name, ticks]) => ({ name, spent: ((ticks - (threadsBefore[busiest].get(name) ?? 0)) * 1000) / ticksPerSecond }))
      .sort((a, b) => b.spent - a.spent)
      .slice(0, 4);
    return { all: spent.reduce((a, b) => a + b, 0), busiest: spent[busiest], threads, seconds: (performance.now() - started) / 1000 };
  };
}

function markdownAnswer(length) {
  const words = "the release plan keeps the review before friday and the rollout after the checks".split(" ");
  const blocks = [];
  for (let i = 0; blocks.join("\n\n").length < length; i += 1) {
    const sentence = (n) => Array.from({ length: n }, (_, k) => words[(i + k) % words.length]).join(" ");
    blocks.push(`## Step ${i + 1}`, `${sentence(14)} **${words[i % words.length]}** ${sentence(10)}.`, `- ${sentence(8)}\n- ${sentence(9)}`);
    if (i % 3 === 2) blocks.push("```sh\nmake release && make check\n```");
  }
  return blocks.join("\n\n").slice(0, length);
}

// In the listen page: records every frame, and per line marker the arrival of
// its first event and the first frame after the DOM shows it.
function installRecorder() {
  const state = { phase: null, frames: {}, resizes: {}, arrivals: new Map(), painted: new Map(), pendingPaint: [] };
  window.addEventListener("resize", () => {
    if (state.phase) (state.resizes[state.phase] ??= []).push({ t: performance.now(), height: window.innerHeight });
  });
  const frame = (t) => {
    if (state.phase) (state.frames[state.phase] ??= []).push(t);
    for (const marker of state.pendingPaint) if (!state.painted.has(marker)) state.painted.set(marker, t);
    state.pendingPaint = [];
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const markers = /L(\d+)z/g;
  new MutationObserver((records) => {
    for (const r of records) {
      const nodes = r.type === "characterData" ? [r.target] : [...r.addedNodes];
      for (const node of nodes)
        for (const m of (node.textContent ?? "").matchAll(markers)) if (!state.painted.has(m[1])) state.pendingPaint.push(m[1]);
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return window.__KIRU_IPC__
    .listen("realtime:transcript-delta", (e) => {
      const m = /L(\d+)z/.exec(e.payload?.text ?? "");
      if (m && !state.arrivals.has(m[1])) state.arrivals.set(m[1], performance.now());
    })
    .then(() => {
      window.__listenBench = state;
      return true;
    });
}

function setPhase(phase) {
  window.__listenBench.phase = phase;
  return true;
}

// Read after two more frames, so the frame that paints the last line is recorded.
async function readRecorder(phase, resizeReach) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const state = window.__listenBench;
  const stamps = state.frames[phase] ?? [];
  const intervals = stamps.slice(1).map((t, i) => t - stamps[i]);
  const resizes = state.resizes[phase] ?? [];
  const nearResize = (from, to) => resizes.some(({ t }) => t >= from - resizeReach && t <= to + resizeReach);
  const awayFromResizes = intervals.filter((_, i) => !nearResize(stamps[i], stamps[i + 1]));
  const toPaint = [];
  for (const [marker, arrived] of state.arrivals) if (state.painted.has(marker)) toPaint.push(state.painted.get(marker) - arrived);
  return { intervals, toPaint, heights: resizes.map((r) => r.height), awayFromResizes };
}

// In the bar's page: the transcript lines from `first` on, paced at `rate`
// events a second, until `count` lines are out or window[stopFlag] is set.
async function emitLines(first, count, rate, stopFlag) {
  const ipc = window.__KIRU_IPC__;
  const words = "so we agreed to review the numbers before the call and ship the build after it".split(" ");
  const base = Date.now();
  const start = performance.now();
  let sent = 0;
  const pending = [];
  for (let n = first; n < first + count; n += 1) {
    if (stopFlag && window[stopFlag]) break;
    const text = `L${n}z ${Array.from({ length: 10 }, (_, k) => words[(n + k) % words.length]).join(" ")}.`;
    const segment = { itemId: `item-${n}`, contentIndex: 0, order: n, timestamp: base + n * 4000 };
    for (const [event, payload] of [
      ["realtime:transcript-delta", { ...segment, text: text.slice(0, 20), isFinal: false }],
      ["realtime:transcript-final", { ...segment, text, isFinal: true }],
    ]) {
      const due = start + (sent * 1000) / rate;
      const wait = due - performance.now();
      if (wait > 1) await new Promise((r) => setTimeout(r, wait));
      pending.push(ipc.emit(event, payload));
      sent += 1;
    }
  }
  await Promise.all(pending);
  return sent;
}

// In the bar's page: the answer as a generating request, `perUpdate`
// characters at `rate` updates a second, then its end.
async function emitAnswer(text, rate, perUpdate) {
  const ipc = window.__KIRU_IPC__;
  const question = "How does the release go?";
  const request = (answer, status, version) => ({
    id: "bench-request",
    taskId: "bench-request",
    taskRevision: 1,
    question,
    answer,
    suggestions: [],
    status,
    generationId: "bench-generation",
    generationOrder: 1,
    translationLanguage: null,
    version,
    priority: 1.0,
  });
  const pending = [ipc.emit("realtime:answer-start", { question })];
  const start = performance.now();
  let version = 1;
  let updates = 0;
  for (let end = perUpdate; ; end += perUpdate) {
    const accumulated = text.slice(0, Math.min(end, text.length));
    const due = start + (updates * 1000) / rate;
    const wait = due - performance.now();
    if (wait > 1) await new Promise((r) => setTimeout(r, wait));
    version += 1;
    pending.push(ipc.emit("realtime:request-updated", request(accumulated, "generating", version)));
    pending.push(ipc.emit("realtime:answer-chunk", { accumulated, question }));
    updates += 1;
    if (accumulated.length === text.length) break;
  }
  pending.push(ipc.emit("realtime:request-updated", request(text, "answered", version + 1)));
  pending.push(ipc.emit("realtime:answer-end", { answer: text, question }));
  await Promise.all(pending);
  return updates;
}

// In the listen page: closes the transcript panel, then times a press of its
// button to the frame after the one that shows the last line (`marker`).
async function timeOpen(marker) {
  const button = document.querySelector("[data-testid=listen-sidebar-transcript]");
  const shows = () => document.querySelector("[data-testid=listen-transcript-panel]")?.textContent.includes(marker) ?? false;
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  if (document.querySelector("[data-testid=listen-transcript-panel]")) button.click();
  while (document.querySelector("[data-testid=listen-transcript-panel]")) await nextFrame();
  await nextFrame();
  await nextFrame();
  const start = performance.now();
  button.click();
  while (!shows()) await nextFrame();
  return (await nextFrame()) - start;
}

async function inPageOk(driver, fn, ...args) {
  const r = await inPage(driver, fn, ...args);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

// Per second of the phase (the events come at a fixed rate), and the busiest
// process's per frame: once that process is never idle, its time per second
// stays at one core and only the time per frame still tells its work.
const cpuLine = (cpu, frames) =>
  `CPU per second: app ${ms(cpu.all / cpu.seconds)}, its busiest process ${ms(cpu.busiest / cpu.seconds)}; ` +
  `that process per frame ${ms(cpu.busiest / Math.max(1, frames))} (${cpu.threads.map((t) => `${t.name} ${ms(t.spent / Math.max(1, frames))}`).join(", ")})`;

const resizeLine = ({ heights, awayFromResizes }, before) =>
  heights.length === 0
    ? null
    : `window height ${before} → ${heights.at(-1)} px in ${heights.length} steps; the frames more than ${resizeReach} ms from them: ` +
      `p50 ${ms(quantile(awayFromResizes, 0.5))}, p95 ${ms(quantile(awayFromResizes, 0.95))}, max ${ms(Math.max(...awayFromResizes))} (${awayFromResizes.length} frames)`;

const frameLine = (intervals) =>
  `frame p50 ${ms(quantile(intervals, 0.5))}, p95 ${ms(quantile(intervals, 0.95))}, max ${ms(Math.max(...intervals))}, ` +
  `over 16 ms ${intervals.filter((v) => v > overFrameMs).length} of ${intervals.length}   (target: every frame <= ${targets.frameMs} ms)`;

async function main() {
  const home = tempHome("kiru-bench-listen-");
  let app;
  try {
    app = await startApp({ home });
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 600_000 });
    await eventually(() => driver.findElement(By.css("[data-testid=app-root]")), { timeoutMs: 30_000, what: "the bar" });
    const bar = await driver.getWindowHandle();
    await openListenPage(driver);
    const listen = await driver.getWindowHandle();
    await driver.executeScript("arguments[0].click()", await driver.findElement(By.xpath("//button[normalize-space()='Interview / Meeting']")));
    await eventually(
      async () => (await driver.findElement(By.xpath("//button[normalize-space()='Interview / Meeting']")).getAttribute("aria-pressed")) === "true",
      { what: "interview mode" },
    );
    await inPageOk(driver, installRecorder);

    await driver.switchTo().window(bar);
    await inPageOk(driver, () => window.__KIRU_IPC__.emit("realtime:connected", null));
    await driver.switchTo().window(listen);
    await eventually(() => driver.findElement(By.css("[data-testid=listen-timer]")), { timeoutMs: 30_000, what: "listening" });
    await driver.executeScript("document.querySelector('[data-testid=listen-sidebar-transcript]').click()");
    await eventually(() => driver.findElement(By.css("[data-testid=listen-transcript-panel]")), { what: "the transcript panel" });

    await inPageOk(driver, setPhase, "transcript");
    const transcriptCpu = cpuMeter(app.webdriverPid);
    await driver.switchTo().window(bar);
    // The emitters stay defined in the bar's page for the second phase.
    await driver.executeScript(`window.__emitLines = ${emitLines}; window.__emitAnswer = ${emitAnswer}; return true;`);
    const sent = await inPageOk(driver, (n, rate) => window.__emitLines(0, n, rate, null), lines, eventsPerSecond);
    await driver.switchTo().window(listen);
    const panelShows = (marker) =>
      driver.executeScript("return document.querySelector('[data-testid=listen-transcript-panel]')?.textContent.includes(arguments[0]) ?? false", marker);
    await eventually(() => panelShows(`L${lines - 1}z`), { timeoutMs: 120_000, what: "the last line shown" });
    const transcript = await inPageOk(driver, readRecorder, "transcript", resizeReach);
    const heightBefore = await driver.executeScript("return window.innerHeight");
    const transcriptSpent = transcriptCpu();

    await inPageOk(driver, setPhase, "answer");
    const answerCpu = cpuMeter(app.webdriverPid);
    await driver.switchTo().window(bar);
    const answer = markdownAnswer(answerChars);
    const perUpdate = 10;
    const { updates, moreLines } = await inPageOk(
      driver,
      async (text, rate, per, linesFrom, lineRate) => {
        window.__answerDone = false;
        const lineRun = window.__emitLines(linesFrom, 1_000_000, lineRate, "__answerDone");
        const n = await window.__emitAnswer(text, rate, per);
        window.__answerDone = true;
        return { updates: n, moreLines: (await lineRun) / 2 };
      },
      answer,
      updatesPerSecond,
      perUpdate,
      lines,
      eventsPerSecond,
    );
    await driver.switchTo().window(listen);
    await eventually(
      async () => (await driver.executeScript("return document.querySelector('[data-testid=listen-request-status]')?.textContent")) === "Answered",
      { timeoutMs: 60_000, what: "the answer finished" },
    );
    await inPageOk(driver, setPhase, null);
    const answerSpent = answerCpu();
    const answering = await inPageOk(driver, readRecorder, "answer", resizeReach);

    const total = lines + moreLines;
    await eventually(() => panelShows(`L${total - 1}z`), { timeoutMs: 120_000, what: "the last line shown again" });
    const openings = [];
    for (let i = 0; i < opens; i += 1) openings.push(await inPageOk(driver, timeOpen, `L${total - 1}z`));

    console.log("listen (listen window, real app; events emitted through the bridge from the bar's page)");
    console.log(`  transcript: ${lines} lines, ${sent} events at ${eventsPerSecond}/s, panel open and following`);
    console.log(`    ${frameLine(transcript.intervals)}`);
    console.log(`    ${cpuLine(transcriptSpent, transcript.intervals.length)}`);
    console.log(`    event → paint: p50 ${ms(median(transcript.toPaint))}, p95 ${ms(quantile(transcript.toPaint, 0.95))} over ${transcript.toPaint.length} lines`);
    console.log(`  answer: ${answer.length} characters of Markdown in ${updates} updates at ${updatesPerSecond}/s, ${moreLines} more lines meanwhile`);
    console.log(`    ${frameLine(answering.intervals)}`);
    console.log(`    ${cpuLine(answerSpent, answering.intervals.length)}`);
    const answerResizes = resizeLine(answering, heightBefore);
    if (answerResizes) console.log(`    ${answerResizes}`);
    console.log(`  opening the transcript panel on ${total} lines: median ${ms(median(openings))}, max ${ms(Math.max(...openings))} over ${opens}   (target <= ${targets.openPanelMs} ms)`);
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
