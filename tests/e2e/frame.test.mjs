// The page frame in the real app: a stored language survives a restart and
// turns the page right to left for Arabic.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { eventually, saveScreenshot, startApp, tempHome } from "./harness.mjs";

const SETTINGS_KEY = "kiru-app-settings";

const pageDirection = (driver) =>
  driver.executeScript("return [document.documentElement.lang, document.documentElement.dir]");

describe("the page frame", () => {
  const home = tempHome();
  let app;
  after(async () => {
    await app?.stop();
  });

  it("starts in the stored language after a restart, right to left for Arabic", async () => {
    app = await startApp({ home });
    const { driver } = app;
    await eventually(() => driver.executeScript("return document.getElementById('root')?.innerHTML.length > 0"), {
      what: "the main page",
    });
    await saveScreenshot(driver, "hud-light.png");
    await driver.executeScript(
      `const key = arguments[0];
       const record = JSON.parse(localStorage.getItem(key) ?? "{}");
       localStorage.setItem(key, JSON.stringify({ ...record, appLanguage: "ar" }));`,
      SETTINGS_KEY,
    );
    await app.stop();

    app = await startApp({ home });
    const seen = await eventually(async () => {
      const s = await pageDirection(app.driver);
      return s[0] === "ar" && s;
    }, { what: "the stored language after the restart" });
    assert.deepEqual(seen, ["ar", "rtl"]);
  });
});
