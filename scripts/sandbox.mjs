// `./scripts/run --sandbox`: the built app against the test tree's stand-ins
// on loopback (tests/e2e/world.mjs), signed in as a sandbox user, in a
// temporary home that goes when the app ends (with --keep, build/sandbox-home
// stays for the next run). Each listening session hears a short scripted
// conversation a few seconds after it starts; Enter in this terminal plays it
// again on the running session.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { appEnv, appBinary, startSessionBus } from "../tests/e2e/harness.mjs";
import { seedReturningUser, startWorld } from "../tests/e2e/world.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FIRST_TURN_DELAY_MS = 2_000;
const BETWEEN_TURNS_MS = 2_500;
const WATCH_INTERVAL_MS = 500;

const args = process.argv.slice(2);
const keep = args.includes("--keep");
const appArgs = args.filter((a) => a !== "--keep" && a !== "--sandbox");

const home = keep ? path.join(repoRoot, "build/sandbox-home") : fs.mkdtempSync(path.join(os.tmpdir(), "kiru-sandbox-"));
fs.mkdirSync(home, { recursive: true });
const worldDir = fs.mkdtempSync(path.join(os.tmpdir(), "kiru-sandbox-world-"));
seedReturningUser(home);

const world = await startWorld({ dir: worldDir, repoRoot, privateSound: "when-missing", betweenMs: 120 });
// A bus of its own: the app is single-instance per session bus, so an installed Kiru stays apart.
const bus = await startSessionBus();

console.log(`sandbox: home ${home}${keep ? " (kept)" : " (removed at the end)"}`);
console.log(`sandbox: backend ${world.env.KIRU_API_URL_DEV}, realtime ${world.env.KIRU_REALTIME_URL_DEV}`);
console.log("sandbox: start listening in the app to hear the scripted conversation; Enter here plays it again.");

const app = spawn(appBinary, appArgs, {
  env: appEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address, ...world.env }),
  stdio: ["ignore", "inherit", "inherit"],
});

// Plays the conversation once on each new connection that has been configured.
let played = 0;
let playing = false;
const play = async () => {
  if (playing) return;
  playing = true;
  try {
    await world.playConversation({ pauseMs: BETWEEN_TURNS_MS });
  } catch (error) {
    console.log(`sandbox: the conversation could not be played (${error.message})`);
  } finally {
    playing = false;
  }
};
const watch = setInterval(async () => {
  try {
    const connections = await world.realtime.frames({ exclude: ["input_audio_buffer.append"] });
    const configured = connections.filter((c) => !c.ended && c.frames.some((f) => f.event?.type === "session.update"));
    if (connections.length > played && configured.some((c) => c.connection >= played)) {
      played = connections.length;
      setTimeout(play, FIRST_TURN_DELAY_MS);
    }
  } catch {
    // The fake is gone: the app is ending.
  }
}, WATCH_INTERVAL_MS);

const input = readline.createInterface({ input: process.stdin });
input.on("line", () => void play());

let ending = false;
async function end(code) {
  if (ending) return;
  ending = true;
  clearInterval(watch);
  input.close();
  if (app.exitCode === null) app.kill("SIGTERM");
  bus.stop();
  await world.stop();
  fs.rmSync(worldDir, { recursive: true, force: true });
  if (!keep) fs.rmSync(home, { recursive: true, force: true });
  process.exit(code);
}
app.once("exit", (code) => void end(code ?? 0));
for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => void end(130));
