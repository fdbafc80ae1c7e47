// Starting Listen in the real app when it cannot start: signed out, the
// window says so before asking anything of the backend; with a backend that
// refuses the session for an exhausted quota, the window shows the quota
// toast and stays ready for another try; stopped while the backend still
// mints the session, the window undoes the session the core goes on to open.
// With the account's quota already used up, a card covers the controls, and
// the Ask window warns with a strip.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  eventually,
  invokeOk,
  openListenPage,
  saveScreenshot,
  startApp,
  startFakeBackend,
  startFakeRealtime,
  startPulseServer,
  switchToPage,
  tempHome,
} from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const MINT_DELAY_MS = 20_000;
const MINT = "/api/ai/openai/realtime-session";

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
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "" } });
    // Not the bar: signed out, the main window stays at the sign-in step, and its page opens the window all the same.
    await openListenPage(app.driver, PATIENCE);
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
    await openListenPage(app.driver, PATIENCE);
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

describe("opening Listen with the account's quota used up", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-listen-quota-used-");
  before(async () => {
    const resetAt = new Date(Date.now() + 3 * 86_400_000 + 3_600_000).toISOString();
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "a@example.com" } } },
        { method: "GET", path: "/api/usage", body: { quota: { limit: 1000, used: 1000, remaining: 0, period: "month", resetAt } } },
      ],
      home,
    );
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "listen-e2e-token" } });
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("covers the controls with the quota card, and nothing under it can be pressed", async () => {
    const { driver } = app;
    const card = await eventually(() => driver.findElement(By.css("[data-testid=quota-overlay] [role=alert]")), { what: "the quota card", ...PATIENCE });
    assert.equal(await card.getText(), "Listen mode temporairement désactivé. Réinitialisation dans 3j.");
    const inert = await driver.executeScript(
      "const start = [...document.querySelectorAll('[data-testid=listen-controls] button')].find((b) => b.textContent.trim() === 'Start'); return start?.closest('[inert]') !== null;",
    );
    assert.equal(inert, true);
    await saveScreenshot(driver, "listen-quota-used-up.png");
    const minted = (await backend.requests()).filter((r) => r.path?.startsWith(MINT));
    assert.deepEqual(minted, []);
  });

  it("warns in the Ask window with a strip under its title bar, the window still usable", async () => {
    const { driver } = app;
    await invokeOk(driver, "open_input_window");
    await switchToPage(driver, "input", PATIENCE);
    const strip = await eventually(() => driver.findElement(By.css("[data-testid=quota-banner][role=alert]")), { what: "Ask's quota strip", ...PATIENCE });
    assert.equal(await strip.getText(), "Quota dépassé · réinitialisation dans 3j");
    assert.equal(await driver.findElement(By.css("textarea")).isEnabled(), true);
    await saveScreenshot(driver, "ask-quota-used-up.png");
  });
});

describe("stopping Listen while the backend still mints the session", () => {
  let pulse;
  let backend;
  let realtime;
  let app;
  const home = tempHome("kiru-e2e-listen-stop-starting-");
  const session = { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "a@example.com" } } };
  const mint = { method: "POST", path: MINT, body: { client_secret: { value: "sec-e2e" } } };
  const status = (driver) => driver.executeScript("return document.querySelector('[data-testid=listen-status]')?.textContent.trim() ?? null");
  const startButton = (driver) => driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"));
  const press = (driver, element) => driver.executeScript("arguments[0].click()", element);

  before(async () => {
    // Free mode captures the private server's default source.
    pulse = await startPulseServer();
    // Long enough that the stop surely lands while the core still waits, even
    // on a busy machine (the steps between the mint asked and the stop are a
    // few page round trips and a screenshot).
    backend = await startFakeBackend([session, { ...mint, delay_ms: MINT_DELAY_MS }], home);
    realtime = await startFakeRealtime({ on_connect: [{ type: "session.created", session: {} }], on_event: {} }, home);
    app = await startApp({
      home,
      env: { ...pulse.env, KIRU_API_URL_DEV: backend.base, KIRU_REALTIME_URL_DEV: realtime.origin, KIRU_DEV_AUTH_TOKEN: "listen-e2e-token" },
    });
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    realtime?.stop();
    backend?.stop();
    await pulse?.stop();
  });

  it("ends ready with no session left open, and a later start listens", async () => {
    const { driver } = app;
    const start = await eventually(async () => ((await (await startButton(driver)).isEnabled()) ? startButton(driver) : null), {
      what: "an enabled Start",
      ...PATIENCE,
    });
    await press(driver, start);
    await eventually(async () => (await backend.requests()).some((r) => r.path === MINT), { what: "the mint asked", ...PATIENCE });
    assert.equal(await status(driver), "Starting...");
    assert.equal(await (await startButton(driver)).isEnabled(), false);
    await saveScreenshot(driver, "listen-starting.png");
    await press(driver, await driver.findElement(By.css("[data-testid=listen-controls] button[aria-label='Stop recording']")));

    // The mint answers, the core opens its session, and the window closes it again.
    await eventually(async () => (await status(driver)) === "Ready" && (await (await startButton(driver)).isEnabled()), {
      what: "the window ready again",
      timeoutMs: MINT_DELAY_MS + PATIENCE.timeoutMs,
    });
    await eventually(async () => (await invokeOk(driver, "get_listen_context_sources")).isActive === false, { what: "no session in the core", ...PATIENCE });
    await eventually(async () => {
      const links = await realtime.frames();
      return links.length === 1 && links[0].ended;
    }, { what: "the core's link closed", ...PATIENCE });
    assert.equal((await driver.findElements(By.css("[data-testid=listen-timer]"))).length, 0);
    assert.equal((await driver.findElements(By.css("[data-toast-type=error]"))).length, 0);
    assert.deepEqual(await invokeOk(driver, "get_notes"), []);

    // Nothing is left over: the next start listens at once.
    await backend.setRoutes([session, mint]);
    await press(driver, await startButton(driver));
    await eventually(async () => (await status(driver)) === "Kiru listening...", { what: "listening", ...PATIENCE });
    await eventually(async () => (await realtime.frames())[1]?.frames.find((f) => f.event)?.event.type === "session.update", {
      what: "the second link configured",
      ...PATIENCE,
    });
    await press(driver, await driver.findElement(By.css("[data-testid=listen-controls] button[aria-label='Stop recording']")));
    await eventually(async () => (await status(driver)) === "Ready", { what: "stopped", ...PATIENCE });
    await eventually(async () => (await realtime.frames())[1]?.ended, { what: "the second link closed", ...PATIENCE });
  });
});
