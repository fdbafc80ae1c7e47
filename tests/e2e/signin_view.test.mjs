// The sign-in view ("#/auth") in the real app: an unrequested link shows
// the refusal inside the view's alert; the button waits for the browser (the
// recorded xdg-open) and the callback of a second launch signs the user in.
// Neither the code nor the token appears in the page.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { eventually, fakeBrowser, inPage, runBinary, saveScreenshot, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-view-3a7e51";
const CODE = "code-e2e-view-b902c4";
const UNREQUESTED = "code-e2e-view-unasked-11f0";
const EXCHANGE = "/api/auth/electron/exchange";

describe("the sign-in view", () => {
  let app;
  let backend;
  let browser;
  const home = tempHome("kiru-e2e-signin-view-");

  before(async () => {
    backend = await startFakeBackend([{ method: "POST", path: EXCHANGE, status: 200, body: { token: TOKEN } }], home);
    browser = fakeBrowser(home);
    app = await startApp({ home, env: { PATH: browser.path, KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: "" } });
    const { driver } = app;
    // Signed out, the main window hides behind the sign-in step: the view is drawn in a window of our own.
    await driver.switchTo().newWindow("window");
    await driver.get("app://localhost/index.html#/auth");
    await driver.navigate().refresh();
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the page" });
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
    await eventually(async () => (await driver.findElement(By.css("h1")).getText()) === "Sign in to continue", {
      ...PATIENCE,
      what: "the view in English",
    });
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  const pageText = () => app.driver.executeScript("return document.body.innerText");

  it("an unrequested link: the alert names the refusal", async () => {
    const second = await runBinary({ env: app.env, args: [`kiru://auth?code=${UNREQUESTED}`] });
    assert.equal(second.code, 0, second.stderr);
    const alert = await eventually(
      async () => {
        const found = await app.driver.findElements(By.css("[role=alert]"));
        return found.length > 0 && (await found[0].getText());
      },
      { ...PATIENCE, what: "the alert" },
    );
    assert.match(alert, /^Could not confirm sign-in\. Please try again\. \(Sign-in link ignored: .+\)$/);
    assert.equal((await pageText()).includes(UNREQUESTED), false);
  });

  it("the button waits for the browser; the callback signs in", async () => {
    const { driver } = app;
    const button = await driver.findElement(By.css("button"));
    await button.click();
    await eventually(async () => (await button.getText()) === "Waiting for browser…", { ...PATIENCE, what: "waiting" });
    assert.equal(await button.isEnabled(), false);
    assert.match(await pageText(), /Finish signing in in your browser, then return to Kiru\./);
    await eventually(() => browser.opened().startsWith(`${backend.base}/signin`), { ...PATIENCE, what: "the recorded xdg-open" });
    await saveScreenshot(driver, "signin-waiting.png");

    const second = await runBinary({ env: app.env, args: [`kiru://auth?code=${CODE}`] });
    assert.equal(second.code, 0, second.stderr);
    await eventually(
      async () => {
        const r = await inPage(driver, () => window.__KIRU_IPC__.invoke("get_auth_state"));
        return r.ok && r.value.isAuthenticated === true;
      },
      { ...PATIENCE, what: "signed in" },
    );
    const text = await pageText();
    assert.equal(text.includes(TOKEN), false);
    assert.equal(text.includes(CODE), false);
  });
});
