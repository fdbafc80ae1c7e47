// The listen context workspace in the real app: the guided assistant streams
// a reply from the backend, its ready summary is applied to the description,
// and saving stores it in the core's listen context.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { eventually, invokeOk, openListenPage, saveScreenshot, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const STREAM = "/api/ai/openai/stream";
const delta = (text) => ({ choices: [{ delta: { content: text } }] });
const SUMMARY = "Backend interview at Acme: Go, SQL, system design.";
const REPLY = [
  delta("```json\n"),
  delta('{"message":"This context is ready to use in Listen.",'),
  delta(`"status":"ready","choices":["Not now"],"context":"${SUMMARY}"}`),
  delta("\n```"),
];

describe("the listen context workspace", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-listen-context-");
  before(async () => {
    backend = await startFakeBackend([{ method: "POST", path: STREAM, sse: REPLY, between_ms: 40 }], home);
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "listen-context-token" } });
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("applies the guided assistant's summary and saves it as the context", async () => {
    const { driver } = app;
    const addContext = await eventually(() => driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Add context']")), {
      what: "Add context",
      ...PATIENCE,
    });
    await addContext.click();
    await eventually(() => driver.findElement(By.css("[data-testid=listen-context-workspace]")), { what: "the workspace", ...PATIENCE });
    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space()='Guided']")).click();
    const field = await eventually(() => driver.findElement(By.css("textarea[aria-label=\"Let's prepare for this interview or meeting together…\"]")), {
      what: "the guided input",
    });
    await field.sendKeys("Backend interview at Acme next week");
    await driver.findElement(By.css("button[aria-label=Send]")).click();

    const apply = await eventually(() => driver.findElement(By.xpath("//button[normalize-space()='Apply']")), { what: "Apply", ...PATIENCE });
    await eventually(() => driver.findElement(By.xpath(`//*[contains(text(), ${JSON.stringify(SUMMARY)})]`)), { what: "the summary bubble" });
    await saveScreenshot(driver, "listen-context-guided.png");

    const [sent] = (await backend.requests()).filter((r) => r.path === STREAM);
    const body = JSON.parse(sent.body);
    assert.equal(body.messages[0].role, "system");
    assert.match(body.messages[0].content, /^You help the user prepare context for Kiru's Listen mode\./);
    assert.deepEqual(body.messages.at(-1), { role: "user", content: "Backend interview at Acme next week" });

    await apply.click();
    const description = await eventually(() => driver.findElement(By.css("[data-testid=listen-context-workspace] label textarea")), { what: "the editor" });
    assert.equal(await description.getAttribute("value"), SUMMARY);
    await saveScreenshot(driver, "listen-context-editor.png");

    await driver.findElement(By.xpath("//*[@data-testid='listen-context-workspace']//button[normalize-space()='Save']")).click();
    await eventually(async () => (await driver.findElements(By.css("[data-testid=listen-context-workspace]"))).length === 0, {
      what: "the workspace closed",
      ...PATIENCE,
    });
    const stored = await invokeOk(driver, "get_listen_context");
    assert.equal(stored?.description, SUMMARY);
  });
});
