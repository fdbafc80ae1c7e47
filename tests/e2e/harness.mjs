// Starts the real Kiru binary through WebKitWebDriver and hands back a
// selenium session. Each app gets its own temporary HOME (so its own data
// folder, stores and web data); the caller runs inside xvfb-run and
// dbus-run-session (see ./run), so the display and session bus are private.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const appBinary = process.env.KIRU_BINARY ?? path.join(repoRoot, "build/native/kiru");
export const artifactsDir = path.join(repoRoot, "test-artifacts");
export const fakeBackendBinary =
  process.env.KIRU_FAKE_BACKEND ?? path.join(repoRoot, "build/native/tests/fakes/fake_backend_server");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => (socket.end(), resolve(true)));
      socket.once("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

export function tempHome(prefix = "kiru-e2e-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** The environment an app of this home runs with. */
export function appEnv(home, extra = {}) {
  return { ...process.env, HOME: home, XDG_DATA_HOME: "", XDG_STATE_HOME: "", XDG_CONFIG_HOME: "", ...extra };
}

function childPids(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

/** A private D-Bus session bus: the app's single-instance name lives there. */
export function startSessionBus() {
  return new Promise((resolve, reject) => {
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    let out = "";
    daemon.once("error", reject);
    daemon.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve({ address: line.trim(), stop: () => daemon.kill() });
    });
  });
}

/**
 * Starts a private session bus, WebKitWebDriver and, through it, the app with
 * --automation. Returns { driver, home, env, stop() }; env is what a second
 * launch of the same app must run with.
 */
export async function startApp({ home = tempHome(), env = {}, binary = appBinary, args = [] } = {}) {
  const port = await freePort();
  const bus = await startSessionBus();
  const fullEnv = appEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address, ...env });
  const webdriver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: fullEnv,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverErr = "";
  webdriver.stderr.on("data", (d) => (driverErr += d));
  try {
    await waitForPort(port, 10_000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "kiru",
        "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
      })
      .build();
    const stop = async () => {
      const apps = childPids(webdriver.pid);
      try {
        await driver.quit();
      } catch {
        // The session ends with the app's windows; nothing left to close.
      }
      webdriver.kill();
      for (const pid of apps) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      bus.stop();
    };
    return { driver, home, env: fullEnv, stop, webdriverPid: webdriver.pid };
  } catch (error) {
    webdriver.kill();
    bus.stop();
    throw new Error(`could not start the app: ${error.message}\n${driverErr}`);
  }
}

/** Runs `body` (a function source taking the resolve callback last) in the page. */
export function inPage(driver, fn, ...args) {
  const source = `const done = arguments[arguments.length - 1];
    Promise.resolve((${fn.toString()})(...Array.from(arguments).slice(0, -1)))
      .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;
  return driver.executeAsyncScript(source, ...args);
}

/** Waits until `predicate` (async) is true. */
export async function eventually(predicate, { timeoutMs = 10_000, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await predicate();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}; last: ${last}`);
}

/** Saves a PNG of the current window once the page has painted its latest state. */
export async function saveScreenshot(driver, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await driver.executeAsyncScript(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));`);
  const png = await driver.takeScreenshot();
  const file = path.join(artifactsDir, name);
  fs.writeFileSync(file, Buffer.from(png, "base64"));
  return file;
}

/** Runs the binary directly (no driver) with a full environment; resolves with its exit code and output. */
export function runBinary({ env, args = [], binary = appBinary, timeoutMs = 20_000 }) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${binary} did not exit within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

/** Starts the fake backend program with these routes; resolves once it listens. */
export function startFakeBackend(routes, dir) {
  const file = path.join(dir, "routes.json");
  fs.writeFileSync(file, JSON.stringify({ routes }));
  return new Promise((resolve, reject) => {
    const server = spawn(fakeBackendBinary, [file], { stdio: ["pipe", "pipe", "inherit"] });
    server.once("error", reject);
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      if (!out.includes("\n")) return;
      const base = out.split("\n")[0].trim();
      resolve({
        base,
        requests: async () => (await fetch(`${base}/__fake/requests`)).json(),
        /** Replaces the routes of each method and path given, while it runs. */
        setRoutes: async (next) => {
          const answer = await fetch(`${base}/__fake/routes`, { method: "POST", body: JSON.stringify({ routes: next }) });
          if (!answer.ok) throw new Error(`routes refused: ${answer.status}`);
        },
        stop: () => server.kill(),
      });
    });
  });
}

/** A browser stand-in: an `xdg-open` first on PATH that records its argument. */
export function fakeBrowser(home) {
  const bin = path.join(home, "bin");
  const record = path.join(home, "opened.txt");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  return { path: `${bin}:${process.env.PATH}`, opened: () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8") : "") };
}
