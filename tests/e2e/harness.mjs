// Starts the real Kiru binary through WebKitWebDriver and hands back a
// selenium session. Each app gets its own temporary HOME (so its own data
// folder, stores and web data); the caller runs inside xvfb-run and
// dbus-run-session (see ./run), so the display and session bus are private.

import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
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

// Every folder a test makes goes when its test file's process ends (an update
// case copies the whole application), unless KIRU_E2E_KEEP is set to look at
// a failed run's homes and logs.
const madeFolders = new Set();
process.on("exit", () => {
  if (process.env.KIRU_E2E_KEEP) return;
  for (const dir of madeFolders) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {
      // A folder still in use by a process that outlived its test stays.
    }
  }
});

function madeFolder(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.add(dir);
  return dir;
}

export function tempHome(prefix = "kiru-e2e-") {
  return madeFolder(prefix);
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
 * Starts one of the fake server programs on its JSON file; resolves with the
 * first line it prints (its address) and the running child, and rejects when
 * it ends first (a file it refuses) instead of waiting for ever.
 */
function startFakeProgram(binary, file) {
  return new Promise((resolve, reject) => {
    const server = spawn(binary, [file], { stdio: ["pipe", "pipe", "inherit"] });
    server.once("error", reject);
    server.once("exit", (code, signal) => reject(new Error(`${path.basename(binary)} ended before listening (${code ?? signal})`)));
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve({ address: out.split("\n")[0].trim(), server });
    });
  });
}

/** Starts the fake backend program with these routes; resolves once it listens. */
export async function startFakeBackend(routes, dir) {
  const file = path.join(dir, "routes.json");
  fs.writeFileSync(file, JSON.stringify({ routes }));
  const { address: base, server } = await startFakeProgram(fakeBackendBinary, file);
  return {
    base,
    requests: async () => (await fetch(`${base}/__fake/requests`)).json(),
    /** Replaces the routes of each method and path given, while it runs. */
    setRoutes: async (next) => {
      const answer = await fetch(`${base}/__fake/routes`, { method: "POST", body: JSON.stringify({ routes: next }) });
      if (!answer.ok) throw new Error(`routes refused: ${answer.status}`);
    },
    stop: () => server.kill(),
  };
}

/**
 * An unlocked gnome-keyring on this bus holding `token` as the app's session
 * token, as a previous run would have left it. False when gnome-keyring or
 * secret-tool is missing.
 */
function startKeyring(env, token) {
  const run = path.join(env.HOME, "run");
  fs.mkdirSync(run, { recursive: true, mode: 0o700 });
  const keyringEnv = { ...env, XDG_RUNTIME_DIR: run };
  try {
    // Bounded: a keyring that never answers means no keyring, not a run that hangs.
    execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
      env: keyringEnv,
      timeout: 15_000,
      input: "test-password",
      stdio: ["pipe", "ignore", "ignore"],
    });
    // The daemon answers before its secrets service owns its name on the bus;
    // a store sent sooner would start a second, locked keyring instead.
    execFileSync("gdbus", ["wait", "--session", "--timeout", "15", "org.freedesktop.secrets"], {
      env: keyringEnv,
      timeout: 20_000,
      stdio: ["ignore", "ignore", "pipe"],
    });
    execFileSync("secret-tool", ["store", "--label=kiru", "service", "kiru-app", "account", "session-token"], {
      env: keyringEnv,
      timeout: 15_000,
      input: token,
      stdio: ["pipe", "ignore", "pipe"],
    });
    return true;
  } catch (error) {
    console.log(`[keyring] not started: ${String(error.stderr ?? error.message).trim()}`);
    return false;
  }
}

/**
 * A returning user's home: the tutorial seen, signed in by the dev token, a
 * private sound server with a capture source, and an update address nobody
 * answers, so the main window runs straight through to its bar.
 */
async function returningUser(home, { signedIn, ownSoundServer }) {
  const data = path.join(home, ".local/share/com.kiru.app");
  const file = path.join(data, "kiru-settings.json");
  if (!fs.existsSync(file)) {
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(file, JSON.stringify({ settings: { hasSeenTutorial: true } }));
  }
  // A test that brings its own sound server keeps it; none is started beside it.
  const pulse = ownSoundServer ? { env: {}, stop: async () => {} } : await startPulseServer();
  const closed = await freePort();
  return {
    env: { ...(signedIn ? { KIRU_DEV_AUTH_TOKEN: "e2e-returning-user" } : {}), KIRU_UPDATER_ENDPOINT_DEV: `http://127.0.0.1:${closed}/latest.json`, ...pulse.env },
    stop: pulse.stop,
  };
}

// The bar's card laid out in the main page: the page draws the bar hidden
// while the start's flow runs, and reveals it at the flow's end.
const BAR_DRAWN = "return document.querySelector('[data-testid=hud-main-card]')?.getClientRects().length > 0";

/**
 * Starts a private session bus, WebKitWebDriver and, through it, the app with
 * --automation. Returns { driver, home, env, stop(), quit(), keyring }; env is what a
 * second launch of the same app must run with. With `storedToken`, the bus
 * gets a keyring holding that token before the app starts (`keyring` says
 * whether it could be started; `stderr()` what the app has written to standard error so far). It starts a returning user (see
 * `returningUser`) and, when nothing the test brings can stop the flow,
 * returns once "main" shows its bar; `firstStart` starts a fresh home instead.
 */
export async function startApp({ home = tempHome(), env = {}, binary = appBinary, args = [], storedToken, firstStart = false } = {}) {
  const port = await freePort();
  // A test that brings its own stored token decides the sign-in itself.
  const returning = firstStart ? null : await returningUser(home, { signedIn: storedToken === undefined, ownSoundServer: "PULSE_SERVER" in env });
  const bus = await startSessionBus();
  const fullEnv = appEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address, ...returning?.env, ...env });
  const keyring = storedToken === undefined ? false : startKeyring(fullEnv, storedToken);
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
      // The whole tree: the binary may be a wrapper script around the app.
      const apps = [];
      for (let pending = childPids(webdriver.pid); pending.length; ) {
        apps.push(...pending);
        pending = pending.flatMap(childPids);
      }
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
      await returning?.stop();
    };
    // A signed-in returning user runs through to the bar; tests start from there. A test that
    // brings its own sign-in, sound server or update address may stop the flow at a step.
    const ownFlow = storedToken !== undefined || env.KIRU_DEV_AUTH_TOKEN === "" || "PULSE_SERVER" in env || "KIRU_UPDATER_ENDPOINT_DEV" in env;
    if (returning && !ownFlow) {
      // Drawn, then shown: a window shown later would take the focus from what the test opens.
      await eventually(
        async () =>
          (await driver.executeScript(BAR_DRAWN)) &&
          (await inPage(driver, () => window.__KIRU_IPC__.invoke("plugin:window|is_visible", { label: "main" }))).value === true,
        { timeoutMs: 90_000, what: "the main window's bar, shown" },
      ).catch(async (error) => {
        await stop();
        throw error;
      });
    }
    // Ends the app as its user does, with its quit command from the current
    // page, and waits until its processes are gone: the engine writes what
    // the pages put in their local storage a moment later, so a killed app
    // can lose the last of it. Then tidies up as stop() does.
    const quit = async () => {
      const running = descendantPids(webdriver.pid);
      await driver.executeScript(`window.__KIRU_IPC__.invoke("quit").catch(() => {});`).catch(() => {});
      await eventually(() => !running.some(isRunning), { timeoutMs: 30_000, what: "the app to end" });
      await stop();
    };
    // The app writes its standard error through WebKitWebDriver's.
    return { driver, home, env: fullEnv, stop, quit, webdriverPid: webdriver.pid, keyring, stderr: () => driverErr };
  } catch (error) {
    webdriver.kill();
    bus.stop();
    await returning?.stop();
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
  // WebKit captures a page painted without composited layers (the listen
  // window without a graphics device) at its next paint, which an idle page
  // never makes: a one-pixel, nearly clear dot in its corner changes while
  // the capture waits.
  await driver.executeScript(`const dot = document.createElement("div");
    dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.append(dot);
    let on = false;
    const timer = setInterval(() => { on = !on; dot.style.background = on ? "rgba(0,0,0,0.02)" : "transparent"; }, 16);
    window.__kiruShotDot = () => { clearInterval(timer); dot.remove(); };`);
  let png;
  try {
    png = await driver.takeScreenshot();
  } finally {
    await driver.executeScript("window.__kiruShotDot?.(); delete window.__kiruShotDot;");
  }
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

/**
 * Starts openbox on the test display with a temporary HOME and waits until it
 * manages the screen (`wmctrl -m` answers). Returns { stop() }, which resolves
 * once openbox has exited: one still leaving would keep the screen from the
 * next test's window manager, which then gives up at once. `margins`
 * ({top, bottom, left, right} pixels) keeps that much of the screen's edges
 * out of the work area, as a desktop's panels do.
 */
export async function startWindowManager({ margins } = {}) {
  const home = tempHome("kiru-openbox-");
  // --replace: a window manager some earlier test left on the display (or
  // one still leaving) hands the screen over instead of this one giving up.
  const args = ["--sm-disable", "--replace"];
  if (margins) {
    const config = path.join(home, "rc.xml");
    const edge = (name) => `<${name}>${Number(margins[name] ?? 0)}</${name}>`;
    fs.writeFileSync(
      config,
      `<?xml version="1.0" encoding="UTF-8"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><margins>${["top", "bottom", "left", "right"].map(edge).join("")}</margins></openbox_config>\n`,
    );
    args.push("--config-file", config);
  }
  const wm = spawn("openbox", args, { env: { ...process.env, HOME: home }, stdio: ["ignore", "ignore", "pipe"] });
  // What openbox says, kept (its last 4 kB) for the error should it end early.
  let said = "";
  wm.stderr.on("data", (chunk) => (said = (said + chunk).slice(-4096)));
  const exited = new Promise((resolve) => wm.once("exit", (code, signal) => resolve({ code, signal })));
  let gone = null;
  exited.then((status) => (gone = status));
  const stop = async () => {
    if (gone === null) wm.kill();
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    await eventually(() => {
      if (gone !== null) throw new Error(`openbox ended first (${JSON.stringify(gone)}): ${said.trim()}`);
      try {
        execFileSync("wmctrl", ["-m"], { stdio: "ignore" });
        return true;
      } catch {
        return false;
      }
    }, { timeoutMs: 30_000, what: "openbox to manage the screen" });
  } catch (error) {
    await stop();
    throw error;
  }
  return { stop };
}

/**
 * openbox, then the app (`startApp` options) until its bar has an X window. Returns what
 * `startApp` does, its `stop()` ending the app and then the window manager.
 */
export async function startAppUnderWindowManager(options = {}) {
  const wm = await startWindowManager();
  let app;
  try {
    app = await startApp(options);
    await eventually(() => appWindowsByRole().get("main"), { timeoutMs: 20_000, what: "the X window of main" });
  } catch (error) {
    await app?.stop();
    await wm.stop();
    throw error;
  }
  return {
    ...app,
    stop: async () => {
      await app.stop();
      await wm.stop();
    },
  };
}

/** X properties of one window (or the root window) as xprop prints them. */
export function xprop(id, ...names) {
  const args = id === "root" ? ["-root", ...names] : ["-id", String(id), ...names];
  try {
    return execFileSync("xprop", args, { encoding: "utf8" });
  } catch {
    return "";
  }
}

/** The app's X windows by their role (the window label). */
export function appWindowsByRole() {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--class", "kiru"], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch {
    return new Map();
  }
  const byRole = new Map();
  for (const id of ids) {
    const m = /WM_WINDOW_ROLE\(STRING\) = "([^"]*)"/.exec(xprop(id, "WM_WINDOW_ROLE"));
    if (m) byRole.set(m[1], Number(id));
  }
  return byRole;
}

/** The root window's active window id, or 0. */
export function activeWindow() {
  const m = /window id # (0x[0-9a-f]+)/.exec(xprop("root", "_NET_ACTIVE_WINDOW"));
  return m ? Number(m[1]) : 0;
}

/** A browser stand-in: an `xdg-open` first on PATH that records its argument. */
export function fakeBrowser(home) {
  const bin = path.join(home, "bin");
  const record = path.join(home, "opened.txt");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  return { path: `${bin}:${process.env.PATH}`, opened: () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8") : "") };
}

/** A folder for a PulseAudio server, which its own user can reach. */
export function pulseFolder() {
  return madeFolder("kiru-e2e-pulse-");
}

/**
 * A private PulseAudio server in `dir` (a `pulseFolder()` unless given: its socket "native" and
 * cookie "server-cookie" there, no autospawn, no session bus, no display). `sinks`: null sinks
 * "speakers" (the default sink; its monitor is the system sound) and "mic" (its monitor is the
 * default source). `source`: a null capture source "mic", the default source. `cookieAuth`: only
 * a client with the server's cookie is let in; run as root, the server then runs as "nobody", so
 * a client with another cookie is refused (without it any local client is). `env` points an app
 * at it; `wrongCookieEnv` at it with a cookie it refuses; `playTone(sink, hz, amplitude)` plays a
 * long tone into a sink; `stop()` ends players and server, waits, and removes `dir`.
 */
export async function startPulseServer({ dir = pulseFolder(), sinks = true, source = false, cookieAuth = false } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const socket = path.join(dir, "native");
  const cookie = path.join(dir, "server-cookie");
  const wrongCookie = path.join(dir, "other-cookie");
  for (const file of [cookie, wrongCookie]) fs.writeFileSync(file, crypto.randomBytes(256));
  let script = "";
  if (sinks)
    script +=
      "load-module module-null-sink sink_name=speakers\nload-module module-null-sink sink_name=mic\n" +
      "set-default-sink speakers\nset-default-source mic.monitor\n";
  if (source) script += "load-module module-null-source source_name=mic\nset-default-source mic\n";
  // The socket last: a client let in must find the devices.
  script += `load-module module-native-protocol-unix socket=${socket} ${cookieAuth ? `auth-anonymous=0 auth-cookie=${cookie}` : "auth-anonymous=1"}\n`;
  fs.writeFileSync(path.join(dir, "server.pa"), script);
  const args = ["-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--log-target=stderr", "--log-level=error", "-F", path.join(dir, "server.pa")];
  let command = "/usr/bin/pulseaudio";
  if (cookieAuth && process.getuid?.() === 0) {
    fs.chmodSync(dir, 0o777);
    execFileSync("chown", ["-R", "nobody:nogroup", dir]);
    args.unshift(
      `--reuid=${execFileSync("id", ["-u", "nobody"]).toString().trim()}`,
      `--regid=${execFileSync("id", ["-g", "nobody"]).toString().trim()}`,
      "--clear-groups",
      command,
    );
    command = "/usr/bin/setpriv";
  }
  const server = spawn(command, args, {
    env: { PATH: "/usr/bin:/bin", HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: path.join(dir, "runtime"), PULSE_STATE_PATH: path.join(dir, "state"), DBUS_SESSION_BUS_ADDRESS: "disabled:" },
    stdio: "ignore",
  });
  const ended = new Promise((resolve) => server.once("exit", resolve));
  const deadline = Date.now() + 20_000;
  while (!fs.existsSync(socket)) {
    if (server.exitCode !== null || Date.now() > deadline) throw new Error("pulseaudio did not start");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const address = `unix:${socket}`;
  const env = cookieAuth ? { PULSE_SERVER: address, PULSE_COOKIE: cookie } : { PULSE_SERVER: address };
  const players = [];
  const playTone = (sink, hz, amplitude) => {
    const rate = 48000;
    const frames = rate * 60;
    const wav = Buffer.alloc(44 + frames * 2);
    wav.write("RIFF", 0);
    wav.writeUInt32LE(36 + frames * 2, 4);
    wav.write("WAVEfmt ", 8);
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(rate, 24);
    wav.writeUInt32LE(rate * 2, 28);
    wav.writeUInt16LE(2, 32);
    wav.writeUInt16LE(16, 34);
    wav.write("data", 36);
    wav.writeUInt32LE(frames * 2, 40);
    for (let i = 0; i < frames; i++) wav.writeInt16LE(Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + 2 * i);
    const file = path.join(dir, `tone-${players.length}.wav`);
    fs.writeFileSync(file, wav);
    players.push(spawn("paplay", ["-d", sink, file], { env: { ...process.env, ...env }, stdio: "ignore" }));
  };
  return {
    address,
    env,
    wrongCookieEnv: { PULSE_SERVER: address, PULSE_COOKIE: wrongCookie },
    playTone,
    stop: async () => {
      for (const player of players) player.kill("SIGKILL");
      if (server.exitCode === null) server.kill("SIGTERM");
      await ended;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** A program `name` first on PATH that records its arguments, one call a line. */
export function recordingProgram(home, name) {
  const bin = path.join(home, "bin");
  const record = path.join(home, `${name}.calls`);
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, name), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`, { mode: 0o755 });
  return { path: `${bin}:${process.env.PATH}`, calls: () => (fs.existsSync(record) ? fs.readFileSync(record, "utf8") : "") };
}

/** Every process below `pid`, its children's children included. */
/** Whether process `pid` still runs; one that has ended but is not yet reaped (a zombie) does not. */
function isRunning(pid) {
  try {
    // The state follows the parenthesised name, which may itself hold spaces.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

export function descendantPids(pid) {
  const all = [];
  for (let pending = childPids(pid); pending.length; ) {
    all.push(...pending);
    pending = pending.flatMap(childPids);
  }
  return all;
}

/** Runs a bridge command in the current page: { ok: true, value } or { ok: false, error }. */
export function invokeRaw(driver, cmd, args = {}) {
  return inPage(driver, (c, a) => window.__KIRU_IPC__.invoke(c, a), cmd, args);
}

/** Runs a bridge command in the current page and hands back its value; a refusal fails the test with its error. */
export async function invokeOk(driver, cmd, args = {}) {
  const r = await invokeRaw(driver, cmd, args);
  if (!r.ok) throw new Error(`${cmd} was refused: ${r.error}`);
  return r.value;
}

/** The driver's handle of the page whose bridge label is `label`, or null; the current window stays current. */
export async function handleOf(driver, label) {
  const current = await driver.getWindowHandle();
  try {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      if ((await driver.executeScript("return window.__KIRU_IPC__?.label ?? null")) === label) return handle;
    }
    return null;
  } finally {
    await driver.switchTo().window(current);
  }
}

/** Waits (`eventually` options) for the page labelled `label` and makes it the driver's current window; returns its handle. */
export async function switchToPage(driver, label, options = {}) {
  const handle = await eventually(() => handleOf(driver, label), { what: `the ${label} page`, ...options });
  await driver.switchTo().window(handle);
  return handle;
}

/**
 * For tests that draw other views in the main window: once its start has
 * shrunk it to the bar, gives it back a view's size (1200 × 800 at 0, 0).
 */
export async function mainAsViewWindow(driver) {
  // After the flow's last resize, or that resize would undo this one; and
  // after the flow has shown the window again (it shows it only once the bar
  // has painted), or a page loaded next would find it hidden, with no frames.
  await eventually(
    () => driver.executeScript(`${BAR_DRAWN} && document.visibilityState === 'visible'`),
    { timeoutMs: 90_000, what: "the main window's bar, shown" },
  );
  const r = await inPage(driver, async () => {
    const ipc = window.__KIRU_IPC__;
    await ipc.invoke("plugin:window|set_size", { label: "main", value: { Physical: { width: 1200, height: 800 } } });
    await ipc.invoke("plugin:window|set_position", { label: "main", value: { Physical: { x: 0, y: 0 } } });
  });
  if (!r.ok) throw new Error(`could not resize the main window: ${r.error}`);
  await eventually(() => driver.executeScript("return innerWidth >= 1200 && innerHeight >= 800"), { timeoutMs: 30_000, what: "the main window at a view's size" });
}

export const fakeRealtimeBinary =
  process.env.KIRU_FAKE_REALTIME ?? path.join(repoRoot, "build/native/tests/fakes/fake_realtime_server");

/**
 * Starts the fake realtime speech service with `script` ({ on_connect: [events], on_event: { type: [events] } });
 * resolves once it listens. `origin` is what the app takes as KIRU_REALTIME_URL_DEV; `send(events)` pushes
 * one event or a list on the latest connection, `drop()` cuts that link without a close, `frames({ exclude })`
 * lists every connection's client frames (events of the excluded types only counted), `setScript` replaces
 * the script for what comes next.
 */
export async function startFakeRealtime(script = {}, dir = tempHome("kiru-e2e-realtime-")) {
  const file = path.join(dir, "realtime-script.json");
  fs.writeFileSync(file, JSON.stringify(script));
  const { address: origin, server } = await startFakeProgram(fakeRealtimeBinary, file);
  const base = origin.replace(/^ws:/, "http:");
  const post = async (route, body) => {
    const answer = await fetch(`${base}/__fake/${route}`, { method: "POST", body: body === undefined ? "" : JSON.stringify(body) });
    if (!answer.ok) throw new Error(`${route} refused: ${answer.status} ${await answer.text()}`);
  };
  return {
    origin,
    send: (events) => post("send", events),
    drop: () => post("close"),
    setScript: (next) => post("script", next),
    frames: async ({ exclude = [] } = {}) => {
      const query = exclude.map((t) => `exclude=${encodeURIComponent(t)}`).join("&");
      return (await fetch(`${base}/__fake/frames${query ? `?${query}` : ""}`)).json();
    },
    stop: () => server.kill(),
  };
}

/**
 * Opens the listen window by its command and moves `driver` to its page once
 * the listen controls show. The bridge is all it needs: the main window may
 * still be at any step of the start-up flow (signed out, it stays at sign-in).
 */
export async function openListenPage(driver, patience = { timeoutMs: 30_000 }) {
  await eventually(() => driver.executeScript("return window.__KIRU_IPC__ !== undefined"), { what: "the bridge", ...patience });
  await invokeOk(driver, "open_listen_window");
  await switchToPage(driver, "listen", patience);
  await eventually(() => driver.executeScript("return document.querySelector('[data-testid=listen-controls]') !== null"), {
    what: "the listen controls",
    ...patience,
  });
}
