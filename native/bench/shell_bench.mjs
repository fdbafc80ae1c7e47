// The desktop shell against a bare GTK + WebKitGTK window (bare_webview.cpp):
// cold start (the app: a returning user's launch to the bar shown; the bare
// window: to its page's first contentful paint), the page-to-native round
// trip, and the memory of each at rest.
// Both programs are started the same way, through WebKitWebDriver with
// --automation, each run with a fresh HOME (empty web data) and its own
// session bus. Prints figures only; exits non-zero only when a measurement
// could not be taken. Run it through scripts/bench (it provides the display).

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { appBinary, descendantPids, eventually, inPage, repoRoot, startApp, tempHome } from "../../tests/e2e/harness.mjs";
import { runBenchmark } from "./figures.mjs";

const bareBinary = process.env.KIRU_BARE_BINARY ?? path.join(repoRoot, "build/native/bench/kiru_bench_bare_webview");
const startRuns = Number(process.env.KIRU_BENCH_RUNS ?? 10);
// Memory is read from this many starts of each program, interleaved: one
// start's figure varies by several MB with the timing of its first frames
// (what the compositor still holds), so the median of several is compared.
const memoryRuns = Number(process.env.KIRU_BENCH_MEMORY_RUNS ?? 5);
const roundTrips = 1000;
const warmUpCalls = 100;
const targets = { startRatio: 1.3, appRoundTripP50Ms: 0.3, roundTripRatio: 1.3, pssRatio: 1.2 };
// How long a started program is left alone before its memory is read, so
// start-up garbage is collected and the page is at rest.
const settleMs = 5_000;

const programs = {
  app: { binary: appBinary, url: "app://localhost/index.html", call: "invoke('get_version')", expect: "1.2.1" },
  bare: { binary: bareBinary, url: "http://localhost/", call: "echo handler", expect: "x" },
};

// The app starts as a signed-in returning user and is ready once its bar is
// shown; the bare window has no such flow to wait for.
const startOptions = (name) => (name === "bare" ? { firstStart: true } : {});

// ---------------------------------------------------------------------------
// Cold start

// What is measured: from the exec of the program to the moment it shows what
// it is for: the bare window's first contentful paint, the app's bar (the
// first frame after the bar's window was shown, marked by the page, at the
// end of a returning user's flow: setup, page, sign-in and grant checks, the
// update step). The driver starts a small wrapper that writes $EPOCHREALTIME
// (wall clock, microseconds) and then execs the program in the same process,
// so library loading, GTK and WebKit start-up, the web process and the page
// all count. The page's times are wall clock too (Date.now(), CLOCK_REALTIME
// like the stamp), read with 1 ms resolution; performance.timeOrigin is not
// used, as it drifted from the wall clock on a loaded machine.
function writeExecWrapper(dir, binary) {
  const wrapper = path.join(dir, `exec-${path.basename(binary)}`);
  fs.writeFileSync(
    wrapper,
    `#!/bin/bash\nprintf '%s\\n' "$EPOCHREALTIME" > "$KIRU_BENCH_EXEC_STAMP"\nexec ${shellQuote(binary)} "$@"\n`,
    { mode: 0o755 },
  );
  return wrapper;
}

function shellQuote(text) {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

// The page's first contentful paint as wall-clock ms, or null when none comes;
// answers at once from a document that is not the program's page yet.
function firstPaintInPage(expectedUrl) {
  return new Promise((resolve) => {
    if (location.href !== expectedUrl) return resolve({ url: location.href });
    // The entry's start on the wall clock, from one reading of both clocks.
    const answer = (entry) => resolve({ url: location.href, paintMs: Date.now() - performance.now() + entry.startTime });
    const seen = performance.getEntriesByName("first-contentful-paint")[0];
    if (seen) return answer(seen);
    const observer = new PerformanceObserver((list) => {
      const entry = list.getEntriesByName("first-contentful-paint")[0];
      if (entry) (observer.disconnect(), answer(entry));
    });
    observer.observe({ type: "paint", buffered: true });
    setTimeout(() => (observer.disconnect(), resolve({ url: location.href, paintMs: null })), 10_000);
  });
}

// The app's start marks (kiru:*), each with the wall clock it was set at;
// the bar's mark may follow its window's show by a frame.
function startMarksInPage() {
  return new Promise((resolve) => {
    const read = () => Object.fromEntries(performance.getEntriesByType("mark").filter((m) => m.name.startsWith("kiru:")).map((m) => [m.name, m.detail?.at]));
    const until = Date.now() + 10_000;
    const poll = () => {
      const marks = read();
      if (marks["kiru:bar-shown"] || Date.now() > until) resolve(marks);
      else setTimeout(poll, 10);
    };
    poll();
  });
}

// Set when the app's build marked no bar shown and its first paint stood in.
let unmarked = false;

function execStamp(stamp, name) {
  // $EPOCHREALTIME uses the locale's decimal separator.
  const execMs = Number(fs.readFileSync(stamp, "utf8").trim().replace(",", ".")) * 1000;
  if (!Number.isFinite(execMs)) throw new Error(`${name}: no exec time stamp`);
  return execMs;
}

async function coldStart(name, wrapper, scratch) {
  const program = programs[name];
  const home = tempHome("kiru-bench-");
  const stamp = path.join(scratch, `${name}.stamp`);
  fs.rmSync(stamp, { force: true });
  let app;
  try {
    app = await startApp({ home, binary: wrapper, env: { KIRU_BENCH_EXEC_STAMP: stamp }, ...startOptions(name) });
    if (name === "app") {
      const r = await inPage(app.driver, startMarksInPage);
      if (!r.ok) throw new Error(`app: its start marks could not be read (${r.error})`);
      // A build from before the marks (an older one, to compare with) is read by its first paint.
      if (r.value["kiru:bar-shown"]) {
        const execMs = execStamp(stamp, name);
        return { ms: r.value["kiru:bar-shown"] - execMs, marks: Object.fromEntries(Object.entries(r.value).map(([k, v]) => [k, v - execMs])) };
      }
      unmarked = true;
    }
    // The session may attach before the page's document replaces the initial one.
    const paint = await eventually(
      async () => {
        const r = await inPage(app.driver, firstPaintInPage, program.url);
        return r.ok && r.value.url === program.url ? r.value : null;
      },
      { timeoutMs: 20_000, what: `${name}'s page at ${program.url}` },
    );
    if (paint.paintMs === null) throw new Error(`${name}: the page reported no first contentful paint`);
    return { ms: paint.paintMs - execStamp(stamp, name), marks: {} };
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------
// Round trips

// Runs in the page. WebKitGTK clamps performance.now() to 1 ms, coarser than
// one round trip, so each call is timed on a refined clock: a call starts right
// on a tick edge of performance.now(), and its end is placed inside its tick by
// counting the spin iterations left until the next edge, against a rolling
// median of the iterations a whole tick takes (re-measured every few calls in
// the same conditions). That edge is where the next call starts, so calls are
// about half a tick apart instead of back to back; the back-to-back mean of as
// many calls, from one plain interval, is reported beside the percentiles.
async function roundTripsInPage(kind, count, warmUp, expect) {
  const call =
    kind === "app" ? () => window.__KIRU_IPC__.invoke("get_version") : () => window.webkit.messageHandlers.echo.postMessage("x");
  const now = () => performance.now();
  // Spins until the clock moves on; `next` is the new reading, right on its edge.
  const spinToEdge = () => {
    const t = now();
    let n = 0;
    let next;
    while ((next = now()) === t) n++;
    return { t, n, next };
  };
  const median = (values) => {
    const s = [...values].sort((a, b) => a - b);
    return s[s.length >> 1];
  };

  const first = await call();
  if (first !== expect) throw new Error(`unexpected answer ${JSON.stringify(first)}`);
  for (let i = 0; i < warmUp; i++) await call();

  const begin = now();
  for (let i = 0; i < count; i++) await call();
  const backToBackMeanMs = (now() - begin) / count;

  // The tick length and the spins of a whole tick, once the loops are compiled.
  const ticks = [];
  const spins = [];
  let edge = spinToEdge();
  for (let i = 0; i < 32; i++) {
    const tick = spinToEdge();
    ticks.push(tick.next - tick.t);
    spins.push(tick.n);
    edge = tick;
  }
  const tickMs = median(ticks);
  const recent = spins.slice(-16);

  const samples = [];
  let start = edge.next;
  for (let i = 0; i < count; i++) {
    await call();
    const end = spinToEdge();
    let edgeNow = end.next;
    if (i % 8 === 7) {
      const whole = spinToEdge();
      recent.shift();
      recent.push(whole.n);
      edgeNow = whole.next;
    }
    const left = Math.min(1, end.n / median(recent));
    samples.push(Math.max(0, end.t + tickMs * (1 - left) - start));
    start = edgeNow;
  }
  return { samples, backToBackMeanMs, tickMs };
}

// Starts the program with a fresh HOME, waits for its page and its bridge,
// runs `use` on it, and stops it.
async function withProgramAtItsPage(name, use) {
  const program = programs[name];
  const home = tempHome("kiru-bench-");
  let app;
  try {
    app = await startApp({ home, binary: program.binary, ...startOptions(name) });
    await eventually(
      async () => {
        const ready = await app.driver.executeScript(
          "return [location.href, document.readyState, typeof window.__KIRU_IPC__, typeof window.webkit?.messageHandlers?.echo]",
        );
        const [url, state, ipc, echo] = ready;
        return url === program.url && state === "complete" && (name === "app" ? ipc === "object" : echo === "object");
      },
      { timeoutMs: 20_000, what: `${name}'s page` },
    );
    return await use(app);
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function measureRoundTrips(name) {
  const program = programs[name];
  return withProgramAtItsPage(name, async (app) => {
    await app.driver.manage().setTimeouts({ script: 120_000 });
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    const r = await inPage(app.driver, roundTripsInPage, name, roundTrips, warmUpCalls, program.expect);
    if (!r.ok) throw new Error(`${name} round trips failed: ${r.error}`);
    return r.value;
  });
}

// One start's memory, settleMs after its page is up.
function memoryAtRest(name) {
  return withProgramAtItsPage(name, async (app) => {
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    return proportionalMemory(app.webdriverPid);
  });
}

// The proportional set size (shared pages split among their users) of the
// program the driver started and of every process below it (WebKit's web
// and network processes), in KiB, from /proc/<pid>/smaps_rollup; the
// driver itself is not counted.
function proportionalMemory(driverPid) {
  const processes = [];
  for (const pid of descendantPids(driverPid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1]);
      const privateKiB =
        Number(/^Private_Clean:\s+(\d+) kB/m.exec(rollup)?.[1]) + Number(/^Private_Dirty:\s+(\d+) kB/m.exec(rollup)?.[1]);
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (Number.isFinite(pss)) processes.push({ pid, name, pssKiB: pss, privateKiB: Number.isFinite(privateKiB) ? privateKiB : 0 });
    } catch {
      // gone meanwhile: it holds nothing
    }
  }
  if (!processes.length) throw new Error("no process of the program to read memory from");
  return {
    totalKiB: processes.reduce((sum, p) => sum + p.pssKiB, 0),
    privateKiB: processes.reduce((sum, p) => sum + p.privateKiB, 0),
    processes,
  };
}

// The medians of several starts' memory: the totals, the range of the private
// total, and each process's by its name.
function memoryMedians(samples) {
  const median = (values) => percentile(values, 0.5);
  const names = [...new Set(samples.flatMap((s) => s.processes.map((p) => p.name)))];
  const sum = (s, name, key) => s.processes.filter((p) => p.name === name).reduce((total, p) => total + p[key], 0);
  const privates = samples.map((s) => s.privateKiB);
  return {
    totalKiB: median(samples.map((s) => s.totalKiB)),
    privateKiB: median(privates),
    privateMinKiB: Math.min(...privates),
    privateMaxKiB: Math.max(...privates),
    processes: names.map((name) => ({
      name,
      pssKiB: median(samples.map((s) => sum(s, name, "pssKiB"))),
      privateKiB: median(samples.map((s) => sum(s, name, "privateKiB"))),
    })),
  };
}

// ---------------------------------------------------------------------------
// Figures

// Linear interpolation between closest ranks.
function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  const at = (s.length - 1) * p;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return s[lo] + (s[hi] - s[lo]) * (at - lo);
}

const ms = (v, digits = 1) => `${v.toFixed(digits)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

async function main() {
  if (!Number.isInteger(startRuns) || startRuns < 1) throw new Error(`KIRU_BENCH_RUNS must be a positive whole number`);
  if (!Number.isInteger(memoryRuns) || memoryRuns < 1) throw new Error(`KIRU_BENCH_MEMORY_RUNS must be a positive whole number`);
  for (const [name, program] of Object.entries(programs))
    if (!fs.existsSync(program.binary)) throw new Error(`${name} binary not found: ${program.binary}`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "kiru-bench-wrappers-"));
  try {
    const wrappers = Object.fromEntries(Object.entries(programs).map(([n, p]) => [n, writeExecWrapper(scratch, p.binary)]));
    const starts = { app: [], bare: [] };
    const appMarks = [];
    // One unrecorded start each first, so both find their libraries in the page cache.
    for (const name of ["app", "bare"]) await coldStart(name, wrappers[name], scratch);
    for (let i = 0; i < startRuns; i++) {
      const order = i % 2 === 0 ? ["app", "bare"] : ["bare", "app"];
      for (const name of order) {
        const run = await coldStart(name, wrappers[name], scratch);
        starts[name].push(run.ms);
        if (name === "app") appMarks.push(run.marks);
      }
    }

    const trips = { app: await measureRoundTrips("app"), bare: await measureRoundTrips("bare") };
    const memorySamples = { app: [], bare: [] };
    for (let i = 0; i < memoryRuns; i++)
      for (const name of i % 2 === 0 ? ["app", "bare"] : ["bare", "app"]) memorySamples[name].push(await memoryAtRest(name));
    const memory = Object.fromEntries(Object.entries(memorySamples).map(([n, samples]) => [n, memoryMedians(samples)]));

    const start = Object.fromEntries(
      Object.entries(starts).map(([n, v]) => [n, { median: percentile(v, 0.5), p90: percentile(v, 0.9) }]),
    );
    const rt = Object.fromEntries(
      Object.entries(trips).map(([n, v]) => [
        n,
        { p50: percentile(v.samples, 0.5), p99: percentile(v.samples, 0.99), mean: v.backToBackMeanMs, tick: v.tickMs },
      ]),
    );

    console.log(
      `cold start, exec to the bar shown (app, a returning user) and to first contentful paint (bare)` +
        ` (${startRuns} runs each, interleaved, fresh HOME each; load ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")})`,
    );
    for (const n of ["app", "bare"])
      console.log(`  ${n.padEnd(5)} median ${ms(start[n].median).padStart(9)}   p90 ${ms(start[n].p90).padStart(9)}`);
    if (unmarked) console.log("  (this app build marks no bar shown: its first contentful paint stands in)");
    // Where the app's time goes: the median moment of each mark of its flow.
    const markNames = [...new Set(appMarks.flatMap((m) => Object.keys(m)))].sort(
      (a, b) => percentile(appMarks.map((m) => m[a] ?? Infinity), 0.5) - percentile(appMarks.map((m) => m[b] ?? Infinity), 0.5),
    );
    console.log(`  app, median moment of each step after exec: ${markNames.map((m) => `${m.replace("kiru:", "")} ${percentile(appMarks.filter((x) => m in x).map((x) => x[m]), 0.5).toFixed(0)}`).join(", ")} ms`);
    console.log(
      `  ratio app/bare: median ${ratio(start.app.median, start.bare.median)}, p90 ${ratio(start.app.p90, start.bare.p90)}` +
        `   (target median <= ${targets.startRatio}x)`,
    );
    console.log(`round trip from the page (${roundTrips} sequential calls after ${warmUpCalls} warm-up)`);
    for (const n of ["app", "bare"])
      console.log(
        `  ${n.padEnd(5)} ${programs[n].call.padEnd(22)} p50 ${ms(rt[n].p50, 3)}   p99 ${ms(rt[n].p99, 3)}` +
          `   back-to-back mean ${ms(rt[n].mean, 3)}`,
      );
    console.log(
      `  ratio app/bare: p50 ${ratio(rt.app.p50, rt.bare.p50)}, p99 ${ratio(rt.app.p99, rt.bare.p99)},` +
        ` back-to-back mean ${ratio(rt.app.mean, rt.bare.mean)}   (target app p50 <= ${targets.appRoundTripP50Ms} ms,` +
        ` <= ${targets.roundTripRatio}x the bare echo)`,
    );
    console.log(
      `  (p50/p99: each call timed on the page clock (tick ${rt.app.tick} ms) refined within its tick, about 0.1 ms` +
        ` precise, calls about half a tick apart; the mean is over ${roundTrips} calls back to back)`,
    );
    const mib = (kib) => `${(kib / 1024).toFixed(1)} MB`;
    console.log(
      `memory, PSS of the program and its WebKit processes, ${settleMs / 1000} s after its page is up (app: bar shown);` +
        ` medians of ${memoryRuns} starts each, interleaved`,
    );
    for (const n of ["app", "bare"]) {
      const m = memory[n];
      const parts = m.processes.map((p) => `${p.name} ${mib(p.pssKiB)} / ${mib(p.privateKiB)}`).join(", ");
      console.log(
        `  ${n.padEnd(5)} ${mib(m.totalKiB).padStart(9)}, private ${mib(m.privateKiB)} (${mib(m.privateMinKiB)} to ${mib(m.privateMaxKiB)})` +
          `   (PSS / private: ${parts})`,
      );
    }
    // Shared pages are split with every process that maps them, the machine's
    // other programs too, so PSS moves with what else runs; private memory does not.
    console.log(`  PSS ratio app/bare: ${ratio(memory.app.totalKiB, memory.bare.totalKiB)}   (target <= ${targets.pssRatio}x)`);
    console.log(
      `  private ratio app/bare: ${ratio(memory.app.privateKiB, memory.bare.privateKiB)}   (target <= ${targets.pssRatio}x)`,
    );
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

runBenchmark(main);
