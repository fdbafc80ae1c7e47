// Screen images under a Wayland session against X11, printed and never
// judged: `capture_screen` round trips from the bar's page (a 1920 x 1080
// grab to its JPEG data URL) once the ScreenCast stream is open, and the
// app's CPU while the screen watch runs for a minute (one grab a second),
// each in the headless Wayland world (tests/e2e/wayland_world.mjs) and on
// the run's X display.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node native/bench/portal_bench.mjs [watch seconds]

import fs from "node:fs";
import { descendantPids, eventually, inPage, invokeOk, startApp } from "../../tests/e2e/harness.mjs";
import { startWaylandWorld, waylandWorldMissing } from "../../tests/e2e/wayland_world.mjs";
import { median, ms, quantile, runBenchmark } from "./figures.mjs";

const grabs = 30;
const watchSeconds = Number(process.argv[2] ?? 60);
const goals = { grabP50Ms: 40, watchCpuPercent: 3 };
const ticksPerSecond = 100; // USER_HZ

async function grabRoundTrips(count) {
  const samples = [];
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await window.__KIRU_IPC__.invoke("capture_screen");
    samples.push(performance.now() - t);
  }
  return samples;
}

// utime + stime of the app's processes that are not WebKit's (the native core).
function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return total;
}

function appPids(app) {
  return descendantPids(app.webdriverPid).filter((pid) => {
    try {
      return !fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKit");
    } catch {
      return false;
    }
  });
}

async function measure(label, env) {
  const app = await startApp({ env });
  try {
    await invokeOk(app.driver, "capture_screen"); // opens the stream (the consent on Wayland)
    const r = await inPage(app.driver, grabRoundTrips, grabs);
    if (!r.ok) throw new Error(r.error);

    await invokeOk(app.driver, "open_input_window");
    await invokeOk(app.driver, "start_screen_watch", {});
    await eventually(async () => (await invokeOk(app.driver, "screen_watch_status")).frames.length > 0, {
      timeoutMs: 30_000,
      what: "a watched frame",
    });
    const pids = appPids(app);
    const start = cpuTicks(pids);
    const began = Date.now();
    await new Promise((resolve) => setTimeout(resolve, watchSeconds * 1000));
    const cpu = (cpuTicks(pids) - start) / ticksPerSecond / ((Date.now() - began) / 1000) * 100;
    await invokeOk(app.driver, "stop_screen_watch");
    console.log(`  ${label}: capture_screen 1920x1080 from an open stream p50 ${ms(median(r.value))}, p90 ${ms(quantile(r.value, 0.9))}` +
      ` of ${grabs}   (goal p50 <= ${goals.grabP50Ms} ms)`);
    console.log(`  ${label}: screen watch CPU over ${watchSeconds} s ${cpu.toFixed(2)} % of a core   (goal <= ${goals.watchCpuPercent} %)`);
  } finally {
    await app.stop();
  }
}

async function main() {
  console.log("screen images, portal against X11 (page clock; CPU of the app's own processes, WebKit's left out)");
  const missing = waylandWorldMissing();
  if (missing.length) {
    console.log(`  Wayland: not measured, the world needs ${missing.join(", ")}`);
  } else {
    const world = await startWaylandWorld();
    try {
      await measure("Wayland (ScreenCast portal, PipeWire)", world.env);
    } finally {
      await world.stop();
    }
  }
  await measure("X11 (XCB, MIT-SHM)", {});
}

runBenchmark(main);
