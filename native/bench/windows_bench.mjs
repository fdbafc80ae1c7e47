// Window figures of the real app, printed and never judged: how long
// open_listen_window takes until the bar's page hears {listen, true} (the
// first open builds the window; a reopen shows it again), and the page's
// round trip of one dock drag move.

import fs from "node:fs";
import { eventually, inPage, startApp, tempHome } from "../../tests/e2e/harness.mjs";
import { median, ms, runBenchmark } from "./figures.mjs";

const reopens = 20;
const moves = 300;
const targets = { firstOpenMs: 300, reopenMs: 30, dragMoveP50Ms: 1 };

// Runs in the bar's page: invoke, then wait for the visibility event.
async function openUntilAnnounced(closeFirst) {
  const ipc = window.__KIRU_IPC__;
  if (closeFirst) await ipc.invoke("close_listen_window");
  let heard;
  const announced = new Promise((resolve) => (heard = resolve));
  const unlisten = await ipc.listen("window-visibility-changed", (e) => {
    if (e.payload.window === "listen" && e.payload.visible) heard(performance.now());
  });
  const start = performance.now();
  await ipc.invoke("open_listen_window");
  const end = await announced;
  unlisten();
  return end - start;
}

// Runs in the bar's page: a drag of listen held in place, one move per call.
async function dragMoves(count) {
  const ipc = window.__KIRU_IPC__;
  const at = await ipc.invoke("plugin:window|outer_position", { label: "listen" });
  const x = at.x + 20;
  const y = at.y + 20;
  await ipc.invoke("dock_drag_start", { window: "listen", mouseX: x, mouseY: y });
  const samples = [];
  const all = performance.now();
  for (let i = 0; i < count; i++) {
    const t = performance.now();
    await ipc.invoke("dock_drag_move", { window: "listen", mouseX: x, mouseY: y });
    samples.push(performance.now() - t);
  }
  const mean = (performance.now() - all) / count;
  await ipc.invoke("dock_drag_end", { window: "listen" });
  return { samples, mean };
}


async function main() {
  const home = tempHome("kiru-bench-windows-");
  let app;
  try {
    app = await startApp({ home });
    await eventually(() => app.driver.executeScript("return Boolean(window.__KIRU_IPC__)"), { what: "the bar's bridge" });
    const first = await inPage(app.driver, openUntilAnnounced, false);
    if (!first.ok) throw new Error(first.error);
    const again = [];
    for (let i = 0; i < reopens; i++) {
      const r = await inPage(app.driver, openUntilAnnounced, true);
      if (!r.ok) throw new Error(r.error);
      again.push(r.value);
    }
    const drag = await inPage(app.driver, dragMoves, moves);
    if (!drag.ok) throw new Error(drag.error);
    console.log("windows (page clock, 1 ms resolution)");
    console.log(`  open_listen_window to {listen, true}: first ${ms(first.value)}   (target <= ${targets.firstOpenMs} ms)`);
    console.log(`  reopen after close, median of ${reopens}: ${ms(median(again))}   (target <= ${targets.reopenMs} ms)`);
    console.log(
      `  dock_drag_move round trip: p50 ${ms(median(drag.value.samples))}, back-to-back mean of ${moves}` +
        ` ${ms(drag.value.mean)}   (target p50 <= ${targets.dragMoveP50Ms} ms)`,
    );
  } finally {
    await app?.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
