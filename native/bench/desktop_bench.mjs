// Desktop figures of the real app, printed and never judged:
//   - a global shortcut pressed through a long-lived XTest client
//     (key_presser.cpp, one display connection for the whole run) until the
//     bar's page hears its event: the client's wall clock just before the key
//     goes down against Date.now() in the page's listener (one clock, 1 ms
//     resolution in the page), so no program start is counted;
//   - the page's round trip of one `hud_drag_move` while two docked panels
//     (listen and Ask) follow the bar.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { eventually, inPage, repoRoot, startApp, tempHome } from "../../tests/e2e/harness.mjs";
import { ms, quantile, runBenchmark } from "./figures.mjs";

const presses = Number(process.env.KIRU_BENCH_PRESSES ?? 100);
const moves = 300;
const targets = { keyToEventP50Ms: 20, dragMoveP50Ms: 1 };
const presserBinary = process.env.KIRU_KEY_PRESSER ?? path.join(repoRoot, "build/native/bench/kiru_bench_key_presser");

/** The XTest client, started once: `press(chord)` resolves with its wall-clock stamp of the key going down. */
async function startPresser() {
  const child = spawn(presserBinary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the key presser did not answer")), 10_000);
      waiting.push((line) => (clearTimeout(timer), resolve(line)));
    });
  const ready = await next();
  if (ready !== "ready") throw new Error(`key presser: ${ready}`);
  return {
    press: async (chord) => {
      const answer = next();
      child.stdin.write(`${chord}\n`);
      const line = await answer;
      const at = Number(line);
      if (!Number.isFinite(at)) throw new Error(`key presser: ${line}`);
      return at;
    },
    stop: () => child.stdin.end(),
  };
}


// In the bar's page: every opacity step heard, with the page's clock.
async function hearSteps() {
  window.__steps = [];
  await window.__KIRU_IPC__.listen("adjust-background-opacity", () => window.__steps.push(Date.now()));
  return true;
}

// In the bar's page: a bar drag moving one pixel to and fro, one move per call.
async function dragMoves(count) {
  const ipc = window.__KIRU_IPC__;
  await ipc.invoke("hud_drag_start", { mouseX: 500, mouseY: 300 });
  const samples = [];
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await ipc.invoke("hud_drag_move", { mouseX: 500 + (i % 2), mouseY: 300 });
    samples.push(performance.now() - t);
  }
  await ipc.invoke("hud_drag_end");
  return samples;
}

async function main() {
  const home = tempHome("kiru-bench-desktop-");
  let app;
  try {
    app = await startApp({ home });
    const { driver } = app;
    await eventually(() => driver.executeScript("return Boolean(window.__KIRU_IPC__)"), { what: "the bar's bridge" });
    const listening = await inPage(driver, hearSteps);
    if (!listening.ok) throw new Error(listening.error);

    const presser = await startPresser();
    const keyToEvent = [];
    try {
      for (let i = 0; i < presses; i++) {
        const before = await driver.executeScript("return window.__steps.length");
        const sent = await presser.press(i % 2 ? "ctrl+shift+Down" : "ctrl+shift+Up");
        const at = await eventually(
          () => driver.executeScript("return window.__steps.length > arguments[0] ? window.__steps[arguments[0]] : 0", before),
          { timeoutMs: 10_000, intervalMs: 5, what: "the opacity event" },
        );
        keyToEvent.push(at - sent);
      }
    } finally {
      presser.stop();
    }

    for (const cmd of ["open_listen_window", "open_input_window"]) {
      const opened = await inPage(driver, (c) => window.__KIRU_IPC__.invoke(c), cmd);
      if (!opened.ok) throw new Error(`${cmd}: ${opened.error}`);
    }
    const drag = await inPage(driver, dragMoves, moves);
    if (!drag.ok) throw new Error(drag.error);

    console.log("desktop (real app)");
    console.log(
      `  shortcut key down (XTest) → event in the page, ${presses} presses: p50 ${ms(quantile(keyToEvent, 0.5))}, p95 ${ms(quantile(keyToEvent, 0.95))}` +
        `   (target p50 <= ${targets.keyToEventP50Ms} ms)`,
    );
    console.log(
      `  hud_drag_move round trip, listen and Ask docked, ${moves} moves: p50 ${ms(quantile(drag.value, 0.5))}, p95 ${ms(quantile(drag.value, 0.95))}` +
        `   (target p50 <= ${targets.dragMoveP50Ms} ms)`,
    );
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
