// The settings panel ("#/panel") in the real app: every tab drawn, a
// language chosen in the panel followed by the main window, automatic
// deletion stored, the update check's answer, and the full
// reset bringing every window back to English.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { eventually, saveScreenshot, startApp, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };

const storesReady = (driver) =>
  eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { ...PATIENCE, what: "the page's stores" });
const language = (driver) => driver.executeScript("return document.documentElement.lang");

async function openRoute(driver, route) {
  await driver.switchTo().newWindow("window");
  const handle = await driver.getWindowHandle();
  await driver.get(`app://localhost/index.html#/${route}`);
  await driver.navigate().refresh();
  await storesReady(driver);
  return handle;
}

/** Picks `option` in the select named `name`, with the pointer as a user would. */
async function choose(driver, name, option) {
  const trigger = await driver.findElement(By.css(`[role=combobox][aria-label="${name}"]`));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", trigger);
  await trigger.click();
  const item = await eventually(
    async () => {
      for (const found of await driver.findElements(By.css("[role=option]"))) if ((await found.getText()) === option) return found;
      return false;
    },
    { ...PATIENCE, what: `the option ${option}` },
  );
  await item.click();
  // The list closes after its exit animation; until then the page takes no pointer input.
  await eventually(async () => (await driver.findElements(By.css("[role=listbox]"))).length === 0, { ...PATIENCE, what: "the list to close" });
}

const title = (driver) => driver.findElement(By.css("[data-testid=panel-title]")).getText();

describe("the settings panel", () => {
  let app;
  let mainHandle;
  let panelHandle;

  before(async () => {
    app = await startApp({ home: tempHome("kiru-e2e-panel-") });
    const { driver } = app;
    mainHandle = await driver.getWindowHandle();
    await storesReady(driver);
    panelHandle = await openRoute(driver, "panel");
    await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
    await eventually(async () => (await title(driver)) === "Settings", { ...PATIENCE, what: "the panel in English" });
  });
  after(async () => {
    await app?.stop();
  });

  it("draws each tab under its own header, and remembers the last one", async () => {
    const { driver } = app;
    for (const [label, file] of [
      ["Styles", "panel-styles.png"],
      ["Shortcuts", "panel-shortcuts.png"],
      ["Activity", "panel-activity.png"],
      ["Account", "panel-account.png"],
      ["Settings", "panel-settings.png"],
    ]) {
      await driver.findElement(By.css(`nav [aria-label="${label}"]`)).click();
      await eventually(async () => (await title(driver)) === label, { ...PATIENCE, what: `the ${label} tab` });
      await saveScreenshot(driver, file);
    }
    assert.equal(await driver.executeScript("return localStorage.getItem('panel-last-tab')"), "settings");
    // No Dock on this system: the settings tab begins with the language, not the Dock section.
    assert.equal((await driver.findElements(By.css("[data-testid=app-appearance]"))).length, 0);
    await driver.findElement(By.css(`nav [aria-label="Shortcuts"]`)).click();
    const rows = await eventually(
      async () => {
        const found = await driver.findElements(By.css("[data-testid=shortcuts-tab]"));
        return found.length === 1 ? found[0].getText() : false;
      },
      { ...PATIENCE, what: "the shortcuts editor" },
    );
    assert.match(rows, /Open listen window/);
    assert.match(rows, /Show\/Hide App/);
    await driver.findElement(By.css(`nav [aria-label="Settings"]`)).click();
    await eventually(async () => (await title(driver)) === "Settings", { ...PATIENCE, what: "the Settings tab again" });
    const account = await driver.findElements(By.css("[data-testid=panel-saved]"));
    assert.equal(account.length, 1); // the settings tab saves by itself
  });

  it("automatic deletion: never, stored in the shared record", async () => {
    const { driver } = app;
    await choose(driver, "Automatic deletion of notes", "Never (manual)");
    await eventually(
      () => driver.executeScript("return JSON.parse(localStorage.getItem('kiru-app-settings')).autoDeleteDays === 0"),
      { ...PATIENCE, what: "the stored record" },
    );
    const shown = await driver.executeScript(`return document.querySelector('[role=combobox][aria-label="Automatic deletion of notes"]').textContent`);
    assert.equal(shown, "Never (manual)");
  });

  it("the update check answers in the section's lines", async () => {
    const { driver } = app;
    await driver.findElement(By.xpath("//button[normalize-space()='Check for updates']")).click();
    const line = await eventually(
      async () => {
        for (const id of ["update-error", "update-status"]) {
          const found = await driver.findElements(By.css(`[data-testid=${id}]`));
          const text = found.length > 0 ? await found[0].getText() : "";
          if (text !== "" && text !== "Checking for updates…") return { id, text };
        }
        return false;
      },
      { ...PATIENCE, what: "the check's answer" },
    );
    // Nothing answers at the update address here: the check fails with its text and the button stays.
    assert.equal(line.id, "update-error");
    assert.ok((await driver.findElements(By.xpath("//button[normalize-space()='Check for updates']"))).length === 1);
    await saveScreenshot(driver, "panel-update-check.png");
  });

  it("a language chosen here turns the main window; the full reset brings every window back to English", async () => {
    const { driver } = app;
    await choose(driver, "Interface language", "Français");
    await eventually(async () => (await title(driver)) === "Paramètres", { ...PATIENCE, what: "the panel in French" });
    await driver.switchTo().window(mainHandle);
    await eventually(async () => (await language(driver)) === "fr", { ...PATIENCE, what: "the main window in French" });

    await driver.switchTo().window(panelHandle);
    const reset = await driver.findElement(By.xpath("//button[normalize-space()='Restaurer les valeurs par défaut']"));
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", reset);
    await reset.click();
    const dialog = await driver.findElement(By.css("[role=dialog]"));
    await saveScreenshot(driver, "panel-reset-confirm.png");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Réinitialiser']")).click();
    await eventually(async () => (await title(driver)) === "Settings", { ...PATIENCE, what: "the panel in English again" });
    await eventually(async () => (await driver.findElements(By.xpath("//*[normalize-space()='Settings reset to defaults.']"))).length > 0, {
      ...PATIENCE,
      what: "the reset toast",
    });
    await driver.switchTo().window(mainHandle);
    await eventually(async () => (await language(driver)) === "en", { ...PATIENCE, what: "the main window in English" });
  });
});
