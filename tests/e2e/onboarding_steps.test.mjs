// The permissions and update steps ("#/permissions", "#/update") in the real
// app, each in a window the driver opens: the microphone read from a private
// PulseAudio (a source, none, a refused cookie), and the update check and
// install against a Node server on 127.0.0.1 serving a manifest and archives
// signed at test time with a fresh minisign key.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { appBinary, eventually, freePort, inPage, pulseFolder, recordingProgram, saveScreenshot, startApp, startPulseServer, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
// A capture source behind cookie auth, so a wrong cookie is refused.
const ACCESS_SERVER = { sinks: false, source: true, cookieAuth: true };

const storesReady = (driver) =>
  eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the page's stores" });

/** Records, in the main window's page, every `event` that reaches it. */
async function hear(driver, ...events) {
  await storesReady(driver);
  await driver.executeScript(
    `window.__heard = [];
     for (const name of arguments[0]) window.__KIRU_IPC__.listen(name, (e) => window.__heard.push(e.event));`,
    events,
  );
}
const heard = (driver) => driver.executeScript("return window.__heard");

async function openRoute(driver, route) {
  await driver.switchTo().newWindow("window");
  const handle = await driver.getWindowHandle();
  await driver.get(`app://localhost/index.html#/${route}`);
  await driver.navigate().refresh();
  await storesReady(driver);
  await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
  return handle;
}

const textOf = (driver) => driver.executeScript("return document.body.innerText");

describe("the permissions step", () => {
  const cleanups = [];
  after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });

  async function start(env) {
    const home = tempHome("kiru-e2e-permissions-");
    const app = await startApp({ home, env });
    cleanups.push(() => app.stop());
    const main = await app.driver.getWindowHandle();
    await hear(app.driver, "permissions:onboarding-complete");
    return { app, home, main };
  }

  it("a capture source: the step completes by itself", async () => {
    const pulse = await startPulseServer(ACCESS_SERVER);
    cleanups.push(() => pulse.stop());
    const { app, main } = await start(pulse.env);
    await openRoute(app.driver, "permissions");
    await eventually(async () => (await app.driver.findElements(By.css("[data-testid=permissions-complete]"))).length === 1, {
      ...PATIENCE,
      what: "the brand mark",
    });
    await saveScreenshot(app.driver, "permissions-complete.png");
    await app.driver.switchTo().window(main);
    await eventually(async () => (await heard(app.driver)).includes("permissions:onboarding-complete"), { ...PATIENCE, what: "the event" });
  });

  it("no sound server: the microphone row waits; a server that starts completes the step", async () => {
    const dir = pulseFolder();
    const { app, main } = await start({ PULSE_SERVER: `unix:${path.join(dir, "native")}`, PULSE_COOKIE: path.join(dir, "server-cookie") });
    await openRoute(app.driver, "permissions");
    await eventually(async () => (await app.driver.findElements(By.css("[data-platform=linux]"))).length === 1, { ...PATIENCE, what: "the first check" });
    assert.equal((await app.driver.findElements(By.xpath("//button[normalize-space()='Allow Microphone']"))).length, 1);
    const text = await textOf(app.driver);
    assert.equal(text.includes("Screen Recording Permission"), false, text); // X11 asks for no screen grant
    assert.equal(text.includes("Don't see Kiru in the list?"), false);
    await saveScreenshot(app.driver, "permissions-no-microphone.png");
    // The press finds no server and, with no sound settings program to open, says what to do.
    const settingsProgram = ["gnome-control-center", "pavucontrol"].some((p) => {
      try {
        execFileSync("sh", ["-c", `command -v ${p}`], { stdio: "ignore" });
        return true;
      } catch {
        return false;
      }
    });
    if (!settingsProgram) {
      await app.driver.findElement(By.xpath("//button[normalize-space()='Allow Microphone']")).click();
      await eventually(async () => (await textOf(app.driver)).includes("Start PipeWire or PulseAudio, connect a microphone, then press Refresh status."), {
        ...PATIENCE,
        what: "the Linux advice on the microphone row",
      });
      await saveScreenshot(app.driver, "permissions-no-sound-server.png");
    }
    const pulse = await startPulseServer({ ...ACCESS_SERVER, dir });
    cleanups.push(() => pulse.stop());
    await eventually(async () => (await app.driver.findElements(By.css("[data-testid=permissions-complete]"))).length === 1, {
      ...PATIENCE,
      what: "the step to complete after the server started",
    });
    await app.driver.switchTo().window(main);
    await eventually(async () => (await heard(app.driver)).includes("permissions:onboarding-complete"), { ...PATIENCE, what: "the event" });
  });

  it("a refused client: pressing the button opens the sound settings", async () => {
    const pulse = await startPulseServer(ACCESS_SERVER);
    cleanups.push(() => pulse.stop());
    const home = tempHome("kiru-e2e-permissions-");
    const settingsApp = recordingProgram(home, "gnome-control-center");
    const app = await startApp({ home, env: { ...pulse.wrongCookieEnv, PATH: settingsApp.path } });
    cleanups.push(() => app.stop());
    await openRoute(app.driver, "permissions");
    const button = await eventually(
      async () => {
        const found = await app.driver.findElements(By.xpath("//button[normalize-space()='Allow Microphone']"));
        return found.length === 1 && found[0];
      },
      { ...PATIENCE, what: "the microphone row" },
    );
    await button.click();
    await eventually(() => settingsApp.calls().trim() === "sound", { ...PATIENCE, what: "the sound settings started" });
    await eventually(async () => (await textOf(app.driver)).includes("System Settings opened for microphone access."), {
      ...PATIENCE,
      what: "the status line",
    });
    await saveScreenshot(app.driver, "permissions-denied.png");
  });
});

/** A minisign key and what the updater reads of it and of a signature. */
function signer(dir) {
  const pub = path.join(dir, "key.pub");
  const sec = path.join(dir, "key.sec");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    pubkey: fs.readFileSync(pub).toString("base64"),
    sign(file) {
      execFileSync("minisign", ["-S", "-s", sec, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
      return fs.readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

/** A copy of the built application folder, which the updater may replace. */
function appFolder(dir) {
  const folder = path.join(dir, "Kiru");
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(appBinary, path.join(folder, "kiru"));
  fs.chmodSync(path.join(folder, "kiru"), 0o755);
  const built = path.dirname(appBinary);
  for (const sub of ["resources", "Frameworks"]) {
    if (fs.existsSync(path.join(built, sub))) fs.cpSync(path.join(built, sub), path.join(folder, sub), { recursive: true });
  }
  return folder;
}

function serve(routes) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const route = routes[url.pathname];
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    if (typeof route === "function") {
      route(url, res);
      return;
    }
    res.writeHead(200, { "Content-Type": route.type, "Content-Length": route.body.length });
    res.end(route.body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

describe("the update step", () => {
  const cleanups = [];
  after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });

  it("nothing at the update address: the window says it is done and draws nothing", async () => {
    const closed = await freePort();
    const app = await startApp({ home: tempHome("kiru-e2e-update-"), env: { KIRU_UPDATER_ENDPOINT_DEV: `http://127.0.0.1:${closed}/latest.json` } });
    cleanups.push(() => app.stop());
    const main = await app.driver.getWindowHandle();
    await hear(app.driver, "update:onboarding-complete", "update:found");
    await openRoute(app.driver, "update");
    await app.driver.switchTo().window(main);
    await eventually(async () => (await heard(app.driver)).includes("update:onboarding-complete"), { ...PATIENCE, what: "the event" });
    assert.equal((await heard(app.driver)).includes("update:found"), false);
  });

  it("a tampered archive: the prompt, then the error line and toast; the folder is unchanged", async () => {
    const dir = tempHome("kiru-e2e-update-");
    // A copy of the application folder and its archive: hundreds of megabytes, gone after the case.
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const key = signer(dir);
    const folder = appFolder(dir);
    const archive = path.join(dir, "kiru-99.0.0.tar.gz");
    execFileSync("tar", ["-czf", archive, "-C", dir, "Kiru"]);
    const signature = key.sign(archive);
    const bytes = fs.readFileSync(archive);
    bytes[bytes.length - 10] ^= 0xff; // flipped after signing
    const before = execFileSync("sha256sum", [path.join(folder, "kiru")]).toString();
    let server;
    const manifest = () =>
      Buffer.from(
        JSON.stringify({
          version: "99.0.0",
          notes: "Faster start and a new look.",
          pub_date: "2026-12-01T00:00:00Z",
          platforms: { "linux-x86_64": { url: `${server.base}/kiru.tar.gz`, signature } },
        }),
      );
    const routes = {};
    server = await serve(routes);
    routes["/latest.json"] = { type: "application/json", body: manifest() };
    routes["/kiru.tar.gz"] = { type: "application/octet-stream", body: bytes };
    cleanups.push(() => server.close());
    const app = await startApp({
      home: tempHome("kiru-e2e-update-home-"),
      binary: path.join(folder, "kiru"),
      env: { KIRU_UPDATER_ENDPOINT_DEV: `${server.base}/latest.json`, KIRU_UPDATER_PUBKEY_DEV: key.pubkey },
    });
    cleanups.push(() => app.stop());
    await openRoute(app.driver, "update");
    const button = await eventually(
      async () => {
        const found = await app.driver.findElements(By.xpath("//button[normalize-space()='Download update']"));
        return found.length === 1 && found[0];
      },
      { ...PATIENCE, what: "the update prompt" },
    );
    assert.match(await textOf(app.driver), /Kiru v99\.0\.0 available/);
    assert.match(await textOf(app.driver), /Faster start and a new look\./);
    await saveScreenshot(app.driver, "update-prompt.png");
    await button.click();
    await eventually(async () => (await app.driver.findElements(By.xpath("//*[normalize-space()='The update failed. Please try again.']"))).length >= 2, {
      ...PATIENCE,
      what: "the error line and the toast",
    });
    await saveScreenshot(app.driver, "update-failed.png");
    // The failure was the signature's: asked again, the command says so.
    const again = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("install_update"));
    assert.deepEqual(again, { ok: false, error: "The signature verification failed" });
    assert.equal(execFileSync("sha256sum", [path.join(folder, "kiru")]).toString(), before);
    assert.deepEqual(fs.readdirSync(dir).filter((name) => name.startsWith(".kiru-update-")), []);
  });
});

describe("a good update", () => {
  const cleanups = [];
  after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });

  it("progress heard in another window, then the app runs again from the new folder", async () => {
    const dir = tempHome("kiru-e2e-update-good-");
    // A copy of the application folder and its archive: hundreds of megabytes, gone after the case.
    cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
    const key = signer(dir);
    const folder = appFolder(dir);
    const packed = path.join(dir, "pkg");
    fs.cpSync(folder, path.join(packed, "Kiru"), { recursive: true });
    fs.writeFileSync(path.join(packed, "Kiru", "update-marker.txt"), "99.0.0");
    const archive = path.join(dir, "kiru-99.0.0.tar.gz");
    execFileSync("tar", ["-czf", archive, "-C", packed, "Kiru"]);
    const signature = key.sign(archive);
    const bytes = fs.readFileSync(archive);
    const reports = [];
    const routes = {
      // In ten pieces a little apart, so the download is seen to progress.
      "/kiru.tar.gz": (_url, res) => {
        res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
        const piece = Math.ceil(bytes.length / 10);
        let sent = 0;
        const next = () => {
          if (sent >= bytes.length) return void res.end();
          res.write(bytes.subarray(sent, sent + piece));
          sent += piece;
          setTimeout(next, 100);
        };
        next();
      },
      // What the listening window heard, reported by its page.
      "/heard": (url, res) => {
        reports.push(`${url.searchParams.get("event")} ${url.searchParams.get("percent") ?? ""}`.trim());
        res.writeHead(204).end();
      },
    };
    const server = await serve(routes);
    cleanups.push(() => server.close());
    routes["/latest.json"] = {
      type: "application/json",
      body: Buffer.from(
        JSON.stringify({ version: "99.0.0", notes: null, pub_date: "2026-12-01T00:00:00Z", platforms: { "linux-x86_64": { url: `${server.base}/kiru.tar.gz`, signature } } }),
      ),
    };
    const home = tempHome("kiru-e2e-update-good-home-");
    const app = await startApp({
      home,
      binary: path.join(folder, "kiru"),
      env: { KIRU_UPDATER_ENDPOINT_DEV: `${server.base}/latest.json`, KIRU_UPDATER_PUBKEY_DEV: key.pubkey },
    });
    cleanups.push(() => app.stop());
    const { driver } = app;
    await storesReady(driver);
    await driver.executeScript(
      `const report = (event, percent) => fetch(arguments[0] + "/heard?event=" + event + (percent === undefined ? "" : "&percent=" + percent), { mode: "no-cors" });
       let last = -1; // one report a percent: the page has only until the restart to send them
       window.__KIRU_IPC__.listen("update:progress", (e) => e.payload.percent !== last && report("progress", (last = e.payload.percent)));
       window.__KIRU_IPC__.listen("update:ready", () => report("ready"));`,
      server.base,
    );
    await openRoute(driver, "update");
    const button = await eventually(
      async () => {
        const found = await driver.findElements(By.xpath("//button[normalize-space()='Download update']"));
        return found.length === 1 && found[0];
      },
      { ...PATIENCE, what: "the update prompt" },
    );
    const [pid] = execFileSync("pgrep", ["-P", String(app.webdriverPid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
    await button.click();
    // From here on the driver loses the app: everything is checked from outside.
    await eventually(() => fs.existsSync(path.join(folder, "update-marker.txt")), { ...PATIENCE, what: "the new folder in place" });
    const logFile = path.join(home, ".local/state/com.kiru.app/logs/kiru.log");
    await eventually(() => fs.existsSync(logFile) && fs.readFileSync(logFile, "utf8").split("\n").filter((l) => l.endsWith(` started, process ${pid}`)).length === 2, {
      ...PATIENCE,
      what: "a second start of the same process in the log",
    });
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), path.join(folder, "kiru"));
    assert.deepEqual(fs.readdirSync(dir).filter((name) => name.startsWith(".kiru-update-")), []);
    const percents = reports.filter((r) => r.startsWith("progress ")).map((r) => Number(r.split(" ")[1]));
    assert.ok(percents.length >= 2, reports.join(", "));
    assert.deepEqual([...percents].sort((a, b) => a - b), percents);
    assert.equal(percents.at(-1), 100, reports.join(", "));
    assert.equal(reports.at(-1), "ready");
  });
});
