// The listen window's "Test audio" popover in the real app, on a private
// PulseAudio server: a tone played into the server's speakers (system audio)
// or its microphone sink is reported as a detected signal, and Stop ends the
// core's check. The popover opens above the control row, never over it, and
// the window's card follows the opacity shortcuts.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, openListenPage, saveScreenshot, startApp, startPulseServer, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };

const statusLine = (driver) => driver.executeScript("return document.querySelector('[data-testid=audio-check-status]')?.textContent ?? null");

describe("the listen window's audio test", () => {
  let pulse;
  let app;
  before(async () => {
    pulse = await startPulseServer();
    pulse.playTone("speakers", 660, 0.4);
    pulse.playTone("mic", 440, 0.4);
    app = await startApp({ home: tempHome("kiru-e2e-listen-setup-"), env: pulse.env });
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  for (const [mode, sourceName, shot] of [
    ["Interview / Meeting", "System audio", "listen-audio-test.png"],
    ["Free mode", "Microphone", "listen-audio-test-mic.png"],
  ]) {
    it(`detects a tone from the ${sourceName.toLowerCase()} and stops on request`, async () => {
      const { driver } = app;
      await driver.findElement(By.xpath(`//*[@data-testid='listen-controls']//button[text()='${mode}']`)).click();
      await eventually(
        async () => (await driver.findElement(By.xpath(`//*[@data-testid='listen-controls']//button[text()='${mode}']`)).getAttribute("aria-pressed")) === "true",
        { what: `${mode} chosen` },
      );
      await driver.findElement(By.css("[data-testid=audio-check]")).click();
      const toggle = await eventually(() => driver.findElement(By.css("[data-testid=audio-check-toggle]")), { what: "the popover" });
      await toggle.click();
      await eventually(async () => (await statusLine(driver)) === "Signal detected. You can start Listen.", {
        what: "the tone detected",
        ...PATIENCE,
      });
      const body = await driver.findElement(By.css("body")).getText();
      assert.match(body, new RegExp(sourceName));
      // The control row wraps in this window, the test's button on its second line: the popover stays above the whole row.
      const [popoverBottom, rowTop] = await driver.executeScript(
        "return [document.querySelector('[data-slot=popover-content]').getBoundingClientRect().bottom, document.querySelector('[data-testid=listen-controls]').getBoundingClientRect().top];",
      );
      assert.ok(popoverBottom <= rowTop + 1, `the popover (bottom ${popoverBottom}) leaves the control row (top ${rowTop}) in view`);
      // Painted in one piece (no graphics device), the page draws no blur: with the blur chosen, whose
      // cards are see-through, the popover is opaque instead.
      await driver.executeScript("window.__KIRU_AUTOMATION__.theme.getState().setBackgroundBlurEnabled(true);");
      const [layers, backing] = await eventually(
        () =>
          driver.executeScript(
            "const root = getComputedStyle(document.documentElement);" +
              "return root.getPropertyValue('--theme-backdrop-filter').trim() === 'blur(24px)' &&" +
              " [document.documentElement.dataset.layers, getComputedStyle(document.querySelector('[data-slot=popover-content]')).backgroundColor];",
          ),
        { what: "the blur chosen" },
      );
      if (layers === "none") assert.doesNotMatch(backing, /rgba\(|transparent/, `the popover's backing ${backing}`);
      await driver.executeScript("window.__KIRU_AUTOMATION__.theme.getState().setBackgroundBlurEnabled(false);");
      await saveScreenshot(driver, shot);

      await driver.findElement(By.css("[data-testid=audio-check-toggle]")).click();
      await eventually(async () => (await driver.findElement(By.css("[data-testid=audio-check-toggle]")).getText()) === "Test audio", {
        what: "the test stopped",
      });
      assert.equal(await statusLine(driver), "Signal detected. You can start Listen.");
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await eventually(async () => (await driver.findElements(By.css("[data-testid=audio-check-toggle]"))).length === 0, { what: "the popover closed" });
    });
  }

  it("follows the opacity shortcuts with its card colour, as Ask does", async () => {
    const { driver } = app;
    // The alpha of the window's own background colour.
    const alpha = () =>
      driver.executeScript(
        "const c = getComputedStyle(document.querySelector('[data-testid=listen-window]')).backgroundColor; const p = /\\(([^)]*)\\)/.exec(c)[1].split(',').map(Number); return p.length === 4 ? p[3] : 1;",
      );
    const before = await alpha();
    // What the shell sends every window for the shortcut.
    await driver.executeScript("return window.__KIRU_IPC__.emit('toggle-background-opacity', null)");
    const after = await eventually(async () => {
      const now = await alpha();
      return now !== before ? now : null;
    }, { what: "the card's opacity to change", ...PATIENCE });
    assert.notEqual(after, before);
  });
});
