// The page frame in the real app: a language and a background opacity
// changed in one window and followed by another, the language kept across a
// restart, right-to-left text, and both themes on screen.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, saveScreenshot, startApp, tempHome } from "./harness.mjs";

const SETTINGS_KEY = "kiru-app-settings";
const SETTINGS_CHANNEL = "kiru-settings-sync";
const THEME_KEY = "kiru-theme-storage";
// The slowest step is a window's first page load on a loaded machine.
const PATIENCE = { timeoutMs: 30_000 };

const pageDirection = (driver) =>
  driver.executeScript("return [document.documentElement.lang, document.documentElement.dir]");
const pageDrawn = (driver) =>
  eventually(() => driver.executeScript("return document.getElementById('root')?.innerHTML.length > 0"), {
    ...PATIENCE,
    what: "the page",
  });
/** The page's stores, lent to the driver once the page's script has run. */
const storesReady = (driver) =>
  eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), {
    ...PATIENCE,
    what: "the page's stores",
  });

/** A second window of the app showing `route` (the HUD's when empty); leaves the driver in it. */
async function openWindow(driver, route = "") {
  await driver.switchTo().newWindow("window");
  const handle = await driver.getWindowHandle();
  if (route !== "") {
    // A window's route is read once, when its page loads.
    await driver.get(`app://localhost/index.html#/${route}`);
    await driver.navigate().refresh();
  }
  await pageDrawn(driver);
  await storesReady(driver);
  return handle;
}

describe("the page frame", () => {
  const home = tempHome();
  let app;
  after(async () => {
    await app?.stop();
  });

  it("follows a language chosen in another window, over the settings channel, and turns right to left for Arabic", async () => {
    app = await startApp({ home });
    const { driver } = app;
    const mainHandle = await driver.getWindowHandle();
    await pageDrawn(driver);
    await storesReady(driver);
    // What the main window hears on the settings channel, beside its own store.
    await driver.executeScript(
      `window.__heard = [];
       window.__heardOn = new BroadcastChannel(arguments[0]);
       window.__heardOn.onmessage = (event) => window.__heard.push(event.data);`,
      SETTINGS_CHANNEL,
    );

    // The second window chooses Arabic the way its settings views do.
    const secondHandle = await openWindow(driver);
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("ar")`);

    await driver.switchTo().window(mainHandle);
    const seen = await eventually(async () => {
      const s = await pageDirection(driver);
      return s[1] === "rtl" && s;
    }, { ...PATIENCE, what: "the main window to turn right to left" });
    assert.deepEqual(seen, ["ar", "rtl"]);
    const main = await driver.executeScript(
      `return {
         heard: window.__heard,
         language: window.__KIRU_AUTOMATION__.settings.getState().settings.appLanguage,
         stored: JSON.parse(localStorage.getItem(arguments[0])).appLanguage,
       }`,
      SETTINGS_KEY,
    );
    assert.deepEqual(main.heard[0], { type: "language-change", language: "ar" });
    assert.equal(main.language, "ar");
    assert.equal(main.stored, "ar");

    await driver.switchTo().window(secondHandle);
    await driver.close();
    await driver.switchTo().window(mainHandle);
  });

  it("keeps the language across a restart", async () => {
    await app.quit();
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

  it("follows the background opacity moved with the opacity window's slider", async () => {
    const { driver } = app;
    const mainHandle = await driver.getWindowHandle();
    const mainOpacity = () => driver.executeScript("return document.documentElement.dataset.backgroundOpacity");
    assert.notEqual(await eventually(mainOpacity, { ...PATIENCE, what: "the main window's opacity" }), "3");

    const sliderHandle = await openWindow(driver, "hubbrightness");
    // The tests above left the app in Arabic: the slider's accessible name is in that language.
    const slider = await driver.findElement(By.css('.hud input[type="range"]'));
    assert.equal(await slider.getAttribute("aria-label"), "عتامة الخلفية");
    // Clicking moves the thumb somewhere; the keys then put it at 0 and three steps up.
    await driver
      .actions()
      .move({ origin: slider })
      .click()
      .sendKeys(Key.HOME, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT)
      .perform();
    const shown = await eventually(async () => {
      const text = await driver.executeScript("return document.querySelector('.hud')?.textContent");
      return text === "3%" && text;
    }, { ...PATIENCE, what: "the slider window to show 3%" });
    assert.equal(shown, "3%");
    await saveScreenshot(driver, "opacity-window.png");

    await driver.switchTo().window(mainHandle);
    const followed = await eventually(async () => {
      const opacity = await mainOpacity();
      return opacity === "3" && opacity;
    }, { ...PATIENCE, what: "the main window to take the new opacity" });
    assert.equal(followed, "3");
    const theme = await driver.executeScript(
      `return {
         opacity: window.__KIRU_AUTOMATION__.theme.getState().backgroundOpacity,
         stored: JSON.parse(localStorage.getItem(arguments[0])).state.backgroundOpacity,
       }`,
      THEME_KEY,
    );
    assert.deepEqual(theme, { opacity: 3, stored: 3 });

    await driver.switchTo().window(sliderHandle);
    await driver.close();
    await driver.switchTo().window(mainHandle);
  });
});
