// The Vision view in the real app: loaded at its route it grabs the Xvfb
// screen by itself, sends it as a JPEG data URL to the fake backend's vision
// path and draws the streamed answer, code blocks apart from the prose; a
// prompt of the user's own is sent the same way and replaces the answer kept
// for the next page.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, saveScreenshot, mainAsViewWindow, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-vision-5d2a";
const VISION = "/api/ai/openai/vision";

const delta = (text) => ({ choices: [{ delta: { content: text } }] });
const ANSWER = [
  delta("The screen shows a **terminal**.\n\n"),
  delta("Run this:\n>>>CODE\nls -la\n"),
  delta("<img src=x onerror=\"window.__pwned=1\">\n<<<CODE\n"),
  delta("Then check the output."),
  "[DONE]",
];
const SECOND = [delta("Only one window is open."), "[DONE]"];

const status = (driver) => driver.executeScript("return document.querySelector('[data-testid=vision-status]')?.textContent ?? ''");

async function openVision(driver) {
  await driver.get("app://localhost/index.html#/context");
  await driver.navigate().refresh();
  await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the page" });
  await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
}

const drawn = (driver) =>
  driver.executeScript(`const log = document.querySelector("[role=log]");
    return {
      text: log?.textContent ?? "",
      code: [...(log?.querySelectorAll("pre") ?? [])].map((p) => [p.dataset.part, p.textContent]),
      strong: log?.querySelector("strong")?.textContent ?? null,
      unsafe: log?.querySelectorAll("img, script").length ?? -1,
      pwned: window.__pwned ?? null,
      stored: localStorage.getItem("vision-last-response"),
    };`);

describe("the Vision view", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-vision-");

  before(async () => {
    backend = await startFakeBackend([{ method: "POST", path: VISION, sse: ANSWER, between_ms: 60 }], home);
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: TOKEN } });
    await mainAsViewWindow(app.driver);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("analyses the screen on its own and draws prose as Markdown, code as plain text", async () => {
    const { driver } = app;
    await openVision(driver);
    await eventually(async () => (await drawn(driver)).text.includes("Then check the output."), { ...PATIENCE, what: "the whole answer" });
    await eventually(async () => (await status(driver)) === "Ready", { ...PATIENCE, what: "Ready after the end" });
    const view = await drawn(driver);
    assert.deepEqual(view.code, [["code", 'ls -la\n<img src=x onerror="window.__pwned=1">']]);
    assert.equal(view.strong, "terminal");
    assert.equal(view.unsafe, 0);
    assert.equal(view.pwned, null);
    assert.match(view.stored, /^The screen shows/);
    await saveScreenshot(driver, "vision-answer.png");

    const [request] = (await backend.requests()).filter((r) => r.path === VISION);
    const body = JSON.parse(request.body);
    assert.match(body.imageData, /^data:image\/jpeg;base64,\/9j\//);
    assert.match(JSON.stringify(body), /Analyze this screen/);
    const auth = request.headers.find(([name]) => name.toLowerCase() === "authorization");
    assert.equal(auth?.[1], `Bearer ${TOKEN}`);
  });

  it("a prompt of the user's own replaces the answer and the stored copy", async () => {
    const { driver } = app;
    await backend.setRoutes([{ method: "POST", path: VISION, sse: SECOND }]);
    const before = (await backend.requests()).filter((r) => r.path === VISION).length;
    const field = await driver.findElement(By.css("form input"));
    await field.sendKeys("How many windows are open?", Key.ENTER);
    await eventually(async () => (await drawn(driver)).text.includes("Only one window is open."), { ...PATIENCE, what: "the second answer" });
    const sent = (await backend.requests()).filter((r) => r.path === VISION).slice(before);
    assert.ok(sent.some((r) => r.body.includes("How many windows are open?")), "the typed prompt reached the backend");
    assert.equal((await drawn(driver)).code.length, 0);

    assert.equal((await drawn(driver)).stored, "Only one window is open.");
  });
});
