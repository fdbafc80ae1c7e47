// The page frame in the real app: settings followed across windows and kept
// across a restart, right-to-left text, and both themes on screen.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { eventually, saveScreenshot, startApp, tempHome } from "./harness.mjs";

const SETTINGS_KEY = "kiru-app-settings";
const THEME_KEY = "kiru-theme-storage";

const pageDirection = (driver) =>
  driver.executeScript("return [document.documentElement.lang, document.documentElement.dir]");
const pageDrawn = (driver) =>
  eventually(() => driver.executeScript("return document.getElementById('root')?.innerHTML.length > 0"), {
    what: "the page",
  });

describe("the page frame", () => {
  const home = tempHome();
  let app;
  after(async () => {
    await app?.stop();
  });

  it("follows a language stored by another window and turns right to left for Arabic", async () => {
    app = await startApp({ home });
    const { driver } = app;
    const mainHandle = await driver.getWindowHandle();
    await pageDrawn(driver);

    // A second window of the app stores a new language, as its settings store does.
    await driver.switchTo().newWindow("window");
    const secondHandle = await driver.getWindowHandle();
    await pageDrawn(driver);
    await driver.executeScript(
      `const key = arguments[0];
       const record = JSON.parse(localStorage.getItem(key) ?? "{}");
       localStorage.setItem(key, JSON.stringify({ ...record, appLanguage: "ar" }));`,
      SETTINGS_KEY,
    );

    await driver.switchTo().window(mainHandle);
    const seen = await eventually(async () => {
      const s = await pageDirection(driver);
      return s[1] === "rtl" && s;
    }, { what: "the main window to turn right to left" });
    assert.deepEqual(seen, ["ar", "rtl"]);

    await driver.switchTo().window(secondHandle);
    await driver.close();
    await driver.switchTo().window(mainHandle);
  });

  it("keeps the language across a restart", async () => {
    await app.stop();
    app = await startApp({ home });
    const seen = await eventually(async () => {
      const s = await pageDirection(app.driver);
      return s[0] === "ar" && s;
    }, { what: "the stored language after the restart" });
    assert.deepEqual(seen, ["ar", "rtl"]);
  });

  it("draws the HUD placeholder in the light and the dark theme", async () => {
    const { driver } = app;
    const backgrounds = {};
    for (const id of ["light", "dark"]) {
      await driver.executeScript(
        `localStorage.setItem(arguments[0], JSON.stringify({ state: { currentTheme: { id: arguments[1] }, currentMode: arguments[1] } }));
         location.reload();`,
        THEME_KEY,
        id,
      );
      await pageDrawn(driver);
      backgrounds[id] = await eventually(
        () => driver.executeScript("return getComputedStyle(document.documentElement).getPropertyValue('--theme-background').trim()"),
        { what: `the ${id} theme's variables` },
      );
      await saveScreenshot(driver, `hud-${id}.png`);
    }
    assert.notEqual(backgrounds.light, backgrounds.dark);
  });
});
