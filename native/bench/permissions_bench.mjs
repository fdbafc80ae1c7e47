// The microphone status as a page sees it, printed and never judged: the
// round trip of get_microphone_status from the bar's page with a private
// sound server offering a source (the answer "granted").

import fs from "node:fs";
import { eventually, inPage, startApp, startPulseServer, tempHome } from "../../tests/e2e/harness.mjs";
import { median, runBenchmark } from "./figures.mjs";

const calls = 200;
const targetP50Ms = 5;

async function statusRoundTrips(count) {
  const ipc = window.__KIRU_IPC__;
  const samples = [];
  let answer;
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    answer = await ipc.invoke("get_microphone_status");
    samples.push(performance.now() - t);
  }
  return { samples, answer };
}

async function main() {
  const pulse = await startPulseServer({ sinks: false, source: true });
  const home = tempHome("kiru-bench-permissions-");
  let app;
  try {
    app = await startApp({ home, env: pulse.env });
    await eventually(() => app.driver.executeScript("return Boolean(window.__KIRU_IPC__)"), { what: "the bar's bridge" });
    const r = await inPage(app.driver, statusRoundTrips, calls);
    if (!r.ok) throw new Error(r.error);
    console.log("permissions (page clock, 1 ms resolution)");
    console.log(
      `  get_microphone_status ("${r.value.answer}") round trip: p50 ${median(r.value.samples).toFixed(2)} ms` +
        ` of ${calls}   (target p50 <= ${targetP50Ms} ms)`,
    );
  } finally {
    await app?.stop();
    await pulse.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
