// The microphone status as a page sees it, printed and never judged: the
// round trip of get_microphone_status from the bar's page with a private
// sound server offering a source (the answer "granted").

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { eventually, inPage, startApp, tempHome } from "../../tests/e2e/harness.mjs";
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
  const home = tempHome("kiru-bench-permissions-");
  const sound = path.join(home, "sound");
  fs.mkdirSync(sound);
  const socket = path.join(sound, "native");
  const server = spawn(
    "pulseaudio",
    ["-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--log-level=error",
     "-L", "module-null-source source_name=mic", "-L", `module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env: { PATH: process.env.PATH, HOME: sound, XDG_RUNTIME_DIR: sound, DBUS_SESSION_BUS_ADDRESS: "disabled:" }, stdio: "ignore" },
  );
  let app;
  try {
    await eventually(() => fs.existsSync(socket), { timeoutMs: 20_000, what: "the sound server" });
    app = await startApp({ home, env: { PULSE_SERVER: `unix:${socket}` } });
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
    server.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

runBenchmark(main);
