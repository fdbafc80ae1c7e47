// Starting Listen in the real app when it cannot start: signed out, the
// window says so before asking anything of the backend; with a backend that
// refuses the session for an exhausted quota, the window shows the quota
// toast and stays ready for another try.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { eventually, invokeOk, saveScreenshot, startApp, startFakeBackend, switchToPage, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const MINT = "/api/ai/openai/realtime-session";

async function openListen(driver) {
  await eventually(() => driver.findElement(By.css("[data-testid=app-root]")), { what: "the bar", ...PATIENCE });
  await invokeOk(driver, "open_listen_window");
  await switchToPage(driver, "listen", PATIENCE);
}

async function startAndExpectToast(driver, text, shot) {
  const start = await eventually(
    async () => {
      const button = await driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"));
      return (await button.isEnabled()) ? button : null;
    },
    { what: "an enabled Start", ...PATIENCE },
  );
  await start.click();
  await eventually(() => driver.findElement(By.xpath(`//*[normalize-space(text())=${JSON.stringify(text)}]`)), { what: `the toast "${text}"`, ...PATIENCE });
  await saveScreenshot(driver, shot);
  // Still ready: no timer, Start offered again.
  await eventually(async () => (await driver.findElements(By.css("[data-testid=listen-timer]"))).length === 0, { what: "no session" });
  await eventually(
    async () => (await driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"))).isEnabled(),
    { what: "Start enabled again", ...PATIENCE },
  );
}

describe("starting Listen signed out", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-listen-signed-out-");
  before(async () => {
    backend = await startFakeBackend([], home);
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base } });
    await openListen(app.driver);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("asks to sign in and sends nothing to the backend", async () => {
    await startAndExpectToast(app.driver, "You need to be signed in before using Listen.", "listen-start-signed-out.png");
    const asked = (await backend.requests()).filter((r) => r.path?.startsWith(MINT));
    assert.deepEqual(asked, []);
  });
});

describe("starting Listen over an exhausted quota", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-listen-quota-");
  before(async () => {
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "a@example.com" } } },
        { method: "POST", path: MINT, status: 429, body: { error: "quota" }, headers: { "x-error-code": "QUOTA_EXCEEDED" } },
      ],
      home,
    );
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "listen-e2e-token" } });
    await openListen(app.driver);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("shows the quota toast after the backend refuses the session", async () => {
    await startAndExpectToast(app.driver, "Your Listen quota is reached.", "listen-start-quota.png");
    const minted = (await backend.requests()).filter((r) => r.path?.startsWith(MINT));
    assert.equal(minted.length, 1);
  });
});
