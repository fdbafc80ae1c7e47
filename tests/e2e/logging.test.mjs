// The native log on disk while the app runs, and after a termination signal:
// the app started directly (no driver), so its own exit status is seen.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { appBinary, appEnv, eventually, runBinary, startSessionBus, tempHome } from "./harness.mjs";

const logText = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");

describe("the native log of a running app", () => {
  let bus;
  let child;
  let exited;
  let logFile;
  let env;
  let stderr = "";

  before(async () => {
    const home = tempHome();
    logFile = path.join(home, ".local/state/com.kiru.app/logs/kiru.log");
    bus = await startSessionBus();
    env = appEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address });
    child = spawn(appBinary, [], {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    child.stderr.on("data", (d) => (stderr += d));
    exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  });
  after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    bus?.stop();
  });

  it("reaches the file while the app runs", async () => {
    // An info line, so it is on disk through the periodic flush, not a flush of its own.
    const line = await eventually(() => logText(logFile).split("\n").find((l) => l.includes(" started, process ")), {
      what: "the start line in the log file",
      timeoutMs: 30_000,
    });
    const stamp = String.raw`^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]`;
    assert.match(line, new RegExp(`${stamp}\\[app_lib\\]\\[INFO\\] .+ started, process ${child.pid}$`));
    assert.equal(child.exitCode, null, "the app is still running");
  });

  it("survives a second launch with a 60,000-character link, logged cut and redacted", async () => {
    // The query never reaches the log (the link's handler drops it), a long path does.
    const second = await runBinary({ env, args: [`kiru://auth/${"c".repeat(60_000)}?code=1`], timeoutMs: 60_000 });
    assert.equal(second.code, 0, second.stderr);
    const line = await eventually(() => logText(logFile).split("\n").find((l) => l.includes("[line cut: ")), {
      what: "the cut line of the link",
      timeoutMs: 30_000,
    });
    assert.ok(line.length < 17_000, `${line.length} bytes`);
    assert.equal(logText(logFile).includes("cccccccc"), false);
    assert.equal(child.exitCode, null, "the app is still running");
  });

  it("ends normally on SIGTERM, its last lines on disk", async () => {
    child.kill("SIGTERM");
    const end = await Promise.race([
      exited,
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no exit after SIGTERM\n${stderr}`)), 30_000)),
    ]);
    assert.deepEqual(end, { code: 0, signal: null }, stderr);
    const lines = logText(logFile).trimEnd().split("\n");
    const signalled = lines.findIndex((l) => l.endsWith("[app_lib][INFO] SIGTERM received: ending the app"));
    assert.notEqual(signalled, -1, lines.join("\n"));
    assert.match(lines.at(-1), /\[app_lib\]\[INFO\] event loop ended, exit status 0$/);
  });
});
