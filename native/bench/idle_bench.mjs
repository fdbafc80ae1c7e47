// Idle cost of each screen in the real app, printed and never judged: once a
// screen has been left alone for a while, the CPU time its app spends (the
// app and every process below it: web processes, network process), and the X
// server's, over a few seconds, as a share of one core. Screens: the welcome
// slide and a tutorial slide on a first start; then, for a returning user,
// the bar, the listen window ready, Ask, the notes window and the settings
// panel, each opened in turn beside the bar and closed again before the next,
// so each row is the bar and that one window; and a bare GTK +
// WebKitGTK window (bare_webview.cpp) showing its one-line page, for what
// WebKit itself costs idle on this machine.

import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { descendantPids, eventually, invokeOk, repoRoot, startApp, switchToPage, tempHome } from "../../tests/e2e/harness.mjs";
import { cpuTicks, runBenchmark, ticksPerSecond } from "./figures.mjs";

const settleMs = Number(process.env.KIRU_BENCH_IDLE_SETTLE_MS ?? 5000);
// Long enough that one clock tick (10 ms) is 0.07 % of a core, not 0.2 %.
const measureMs = Number(process.env.KIRU_BENCH_IDLE_MEASURE_MS ?? 15000);
const targetPercent = 2;
const bareBinary = process.env.KIRU_BARE_BINARY ?? path.join(repoRoot, "build/native/bench/kiru_bench_bare_webview");
const PATIENCE = { timeoutMs: 60_000 };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The process's short name, or "?" once it is gone. */
function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}


/** The Xvfb serving this display, or null. */
function xServerPid() {
  const display = process.env.DISPLAY;
  if (!display) return null;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (/Xvfb$/.test(args[0]) && args.includes(display)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** Percent of one core spent by the app's processes and the X server over `measureMs`, after `settleMs`. */
async function idleCost(rootPid) {
  await sleep(settleMs);
  const pids = descendantPids(rootPid);
  const x = xServerPid();
  const each = () => pids.map(cpuTicks);
  const sum = (ticks) => ticks.reduce((a, b) => a + b, 0);
  const appBefore = each();
  const xBefore = x === null ? 0 : cpuTicks(x);
  const started = process.hrtime.bigint();
  await sleep(measureMs);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const percent = (ticks) => (100 * ticks) / ticksPerSecond / seconds;
  const appAfter = each();
  // The busiest processes, so a figure over its goal says where to look.
  const busiest = pids
    .map((pid, i) => ({ name: commOf(pid), percent: percent(appAfter[i] - appBefore[i]) }))
    .filter((p) => p.percent > 0)
    .sort((a, b) => b.percent - a.percent)
    .slice(0, 3);
  return {
    app: percent(sum(appAfter) - sum(appBefore)),
    x: x === null ? null : percent(cpuTicks(x) - xBefore),
    busiest,
  };
}

const rows = [];
async function measure(name, rootPid) {
  const cost = await idleCost(rootPid);
  rows.push({ name, ...cost });
}

const visibleButton = (driver, text) =>
  driver.executeScript(
    `return Array.from(document.querySelectorAll('button')).some((b) => b.textContent.trim() === arguments[0] && !b.disabled)`,
    text,
  );

async function firstStart() {
  const home = tempHome("kiru-bench-idle-first-");
  let app;
  try {
    app = await startApp({ home, firstStart: true, env: { KIRU_DEV_AUTH_TOKEN: "tok-bench-idle" } });
    const { driver } = app;
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=tutorial-welcome]') !== null"), {
      ...PATIENCE,
      what: "the welcome slide",
    });
    await driver.executeScript(`window.__KIRU_AUTOMATION__?.settings.getState().setAppLanguage("en")`);
    await eventually(() => visibleButton(driver, "Get started"), { ...PATIENCE, what: "the Get started button" });
    await measure("welcome slide", app.webdriverPid);
    await driver.executeScript(
      `Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === "Get started")?.click()`,
    );
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=tutorial]')?.dataset.step === 'listen'"), {
      ...PATIENCE,
      what: "the listen slide",
    });
    await measure("tutorial slide (listen)", app.webdriverPid);
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function returningUser() {
  const home = tempHome("kiru-bench-idle-");
  let app;
  try {
    app = await startApp({ home });
    const { driver } = app;
    await driver.executeScript(`window.__KIRU_AUTOMATION__?.settings.getState().setAppLanguage("en")`);
    await measure("bar", app.webdriverPid);
    const main = await driver.getWindowHandle();
    for (const [name, command, label, close] of [
      ["listen window, ready", "open_listen_window", "listen", "close_listen_window"],
      ["Ask", "open_input_window", "input", "close_input_window"],
      ["notes window", "open_notes_window", "notes", "close_notes_window"],
      ["settings panel", "open_panel_window", "panel", "close_panel_window"],
    ]) {
      await driver.switchTo().window(main);
      await invokeOk(driver, command);
      await switchToPage(driver, label, PATIENCE);
      await eventually(() => driver.executeScript("return document.readyState === 'complete' && document.body.childElementCount > 0"), {
        ...PATIENCE,
        what: `the ${label} page`,
      });
      await measure(name, app.webdriverPid);
      await driver.switchTo().window(main);
      await invokeOk(driver, close);
    }
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function bareWindow() {
  const home = tempHome("kiru-bench-idle-bare-");
  let app;
  try {
    app = await startApp({ home, binary: bareBinary, firstStart: true });
    await eventually(() => app.driver.executeScript("return document.readyState === 'complete'"), { ...PATIENCE, what: "the bare page" });
    await measure("bare window (reference)", app.webdriverPid);
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function main() {
  const loadBefore = fs.readFileSync("/proc/loadavg", "utf8").trim();
  await firstStart();
  await returningUser();
  await bareWindow();
  const loadAfter = fs.readFileSync("/proc/loadavg", "utf8").trim();
  console.log(`idle (real app; CPU time over ${measureMs / 1000} s after ${settleMs / 1000} s untouched, % of one core)`);
  console.log(`  machine load (/proc/loadavg): ${loadBefore} before, ${loadAfter} after, ${execFileSync("nproc", { encoding: "utf8" }).trim()} cores`);
  for (const row of rows) {
    const x = row.x === null ? "" : `, X server ${row.x.toFixed(1)} %`;
    const busiest = row.busiest.map((p) => `${p.name} ${p.percent.toFixed(1)}`).join(", ");
    console.log(`  ${row.name.padEnd(26)} app ${row.app.toFixed(1).padStart(5)} %${x}   (target <= ${targetPercent} %)${busiest ? `   busiest: ${busiest}` : ""}`);
  }
}

runBenchmark(main);
