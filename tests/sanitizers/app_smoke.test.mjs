// A short run of the sanitized app (KIRU_BINARY, see ./run): start to the
// bar, an Ask answer from the fake backend, a listening session started
// after the audio check heard the microphone, its automatic note in the
// notes view, quit. ./run fails the stage on any sanitizer report the app or
// its helper wrote meanwhile; the steps here fail on what the user would see.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, beforeEach, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  descendantPids,
  eventually,
  invokeOk,
  invokeRaw,
  mainAsViewWindow,
  openListenPage,
  startApp,
  startFakeBackend,
  startFakeRealtime,
  startPulseServer,
  tempHome,
} from "../e2e/harness.mjs";

// A sanitized build runs a few times slower than the normal one.
const PATIENCE = { timeoutMs: 90_000 };
const TOKEN = "tok-sanitized-smoke";
const STREAM = "/api/ai/openai/stream";
const SPOKEN = "Shall we move the review to Thursday afternoon?";
const NOTE_TITLE = "Review planning";

const delta = (text) => ({ choices: [{ delta: { content: text } }] });
const press = (driver, element) => driver.executeScript("arguments[0].click()", element);
const textOf = (driver, selector) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
const listenStatus = async (driver) => (await textOf(driver, "[data-testid=listen-status]"))?.trim();

// The running program's name; "" once it is gone (a zombie counts as gone).
const commandOf = (pid) => {
  try {
    const [stat, comm] = execFileSync("ps", ["-o", "stat=,comm=", "-p", String(pid)], { encoding: "utf8" }).trim().split(/\s+/);
    return stat.startsWith("Z") ? "" : comm;
  } catch {
    return "";
  }
};

describe("the sanitized app", () => {
  const home = tempHome("kiru-sanitized-smoke-");
  let pulse;
  let backend;
  let realtime;
  let app;
  let mainHandle;
  let appPids = [];

  before(async () => {
    pulse = await startPulseServer();
    // What the microphone hears (the "mic" sink's monitor is the default source).
    pulse.playTone("mic", 440, 0.4);
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "smoke@example.com" } } },
        { method: "POST", path: "/api/ai/openai/realtime-session", body: { client_secret: { value: "sec-smoke" }, reservationId: "res-smoke" } },
        { method: "POST", path: "/api/ai/openai/realtime-session/usage", body: { ok: true } },
        { method: "POST", path: "/api/ai/openai/question-detection", status: 500, body: { error: "down" } },
        { method: "POST", path: STREAM, when_body_contains: "Give me a list", sse: [delta("Here is a list:\n\n- one\n- two\n"), "[DONE]"] },
        { method: "POST", path: STREAM, sse: [delta(JSON.stringify({ title: NOTE_TITLE, content: `<p>${NOTE_TITLE} summary.</p>` })), "[DONE]"] },
      ],
      home,
    );
    realtime = await startFakeRealtime({ on_connect: [{ type: "session.created", session: {} }], on_event: {} }, home);
    app = await startApp({
      home,
      env: { ...pulse.env, KIRU_API_URL_DEV: backend.base, KIRU_REALTIME_URL_DEV: realtime.origin, KIRU_DEV_AUTH_TOKEN: TOKEN },
    });
    mainHandle = await app.driver.getWindowHandle();
    appPids = descendantPids(app.webdriverPid).filter((pid) => commandOf(pid) === "kiru");
  });
  // A step after the app died fails at once, not after its waits.
  beforeEach(() => assert.ok(appPids.length > 0 && appPids.every((pid) => commandOf(pid) === "kiru"), "the app has ended"));
  after(async () => {
    await app?.stop();
    realtime?.stop();
    backend?.stop();
    await pulse?.stop();
  });

  it("starts to its bar and answers a question in the Ask view", async () => {
    const { driver } = app;
    await mainAsViewWindow(driver);
    await driver.get("app://localhost/index.html#/input");
    await driver.navigate().refresh();
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the Ask page" });
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=ask-status]')?.textContent === 'Ready'"), {
      ...PATIENCE,
      what: "the Ask view ready",
    });
    await driver.findElement(By.css("textarea")).sendKeys("Give me a list", Key.ENTER);
    await eventually(
      () => driver.executeScript("return [...document.querySelectorAll('[role=log] li')].map((li) => li.textContent).join() === 'one,two'"),
      { ...PATIENCE, what: "the streamed answer" },
    );
  });

  it("hears the microphone in the audio check, then listens until stopped", async () => {
    const { driver } = app;
    await openListenPage(driver, PATIENCE);
    const free = await eventually(() => driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[text()='Free mode']")), {
      ...PATIENCE,
      what: "Free mode",
    });
    if ((await free.getAttribute("aria-pressed")) !== "true") await press(driver, free);
    await eventually(async () => (await free.getAttribute("aria-pressed")) === "true", { ...PATIENCE, what: "free mode chosen" });

    // The user's order: the audio check hears the microphone while the
    // permission views poll its status, then the session starts.
    await press(driver, await driver.findElement(By.css("[data-testid=audio-check]")));
    await press(driver, await eventually(() => driver.findElement(By.css("[data-testid=audio-check-toggle]")), { ...PATIENCE, what: "the popover" }));
    await eventually(
      async () => {
        assert.equal((await invokeRaw(driver, "get_microphone_status")).ok, true);
        return (await textOf(driver, "[data-testid=audio-check-status]")) === "Signal detected. You can start Listen.";
      },
      { ...PATIENCE, what: "the tone detected" },
    );
    for (let i = 0; i < 5; i++) assert.equal((await invokeRaw(driver, "get_microphone_status")).ok, true);
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    const start = await eventually(
      async () => {
        const found = await driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"));
        return (await found.isEnabled()) && found;
      },
      { ...PATIENCE, what: "an enabled Start" },
    );
    await press(driver, start);
    await eventually(async () => (await listenStatus(driver)) === "Kiru listening...", { ...PATIENCE, what: "listening" });
    await eventually(
      async () => {
        const [first] = await realtime.frames({ exclude: ["input_audio_buffer.append"] });
        return (first?.excluded?.["input_audio_buffer.append"] ?? 0) > 0;
      },
      { ...PATIENCE, what: "the microphone's audio on the link" },
    );
    await realtime.send([{ type: "conversation.item.input_audio_transcription.completed", item_id: "item-1", content_index: 0, transcript: SPOKEN }]);
    await eventually(
      async () => JSON.stringify(await invokeOk(driver, "get_recent_transcript")).includes(SPOKEN),
      { ...PATIENCE, what: "the transcript" },
    );
    const stop = await eventually(() => driver.findElement(By.xpath("//button[@aria-label='Stop recording' or normalize-space()='Stop recording']")), {
      ...PATIENCE,
      what: "Stop recording",
    });
    await press(driver, stop);
    await eventually(async () => (await listenStatus(driver)) === "Ready", { ...PATIENCE, what: "Ready after the stop" });
  });

  it("shows the session's automatic note in the notes view", async () => {
    const { driver } = app;
    await eventually(async () => (await invokeOk(driver, "get_notes")).some((n) => n.status === "ready" && n.title === NOTE_TITLE), {
      ...PATIENCE,
      what: "the automatic note",
    });
    await driver.switchTo().window(mainHandle);
    await driver.get("app://localhost/index.html#/notes");
    await driver.navigate().refresh();
    await eventually(
      () => driver.executeScript("return [...document.querySelectorAll('[data-note-id]')].some((e) => e.textContent.includes(arguments[0]))", NOTE_TITLE),
      { ...PATIENCE, what: "the note listed" },
    );
  });

  it("quits", async () => {
    // The call is never answered: the process ends.
    app.driver.executeScript(() => void window.__KIRU_IPC__.invoke("quit")).catch(() => {});
    await eventually(async () => appPids.every((pid) => commandOf(pid) === ""), { ...PATIENCE, what: "the app gone" });
  });
});
