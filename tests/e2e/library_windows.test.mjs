// The library's own windows opened by their commands in the real app: the
// notes window and a detached note, each found by its bridge label among the
// driver's windows, their views checked there, and the detached note closed
// by command.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { appWindowsByRole, eventually, handleOf, invokeOk, saveScreenshot, startApp, switchToPage, tempHome, xprop } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const HOUR = 3_600_000;

/** Whether the app's X window of this role is mapped. */
function shown(role) {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "kiru"], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch {
    return false;
  }
  return ids.some((id) => xprop(id, "WM_WINDOW_ROLE").includes(`"${role}"`));
}

describe("the library's windows", () => {
  let app;
  let mainHandle;
  before(async () => {
    app = await startApp({ home: tempHome("kiru-e2e-library-windows-") });
    mainHandle = await app.driver.getWindowHandle();
  });
  after(async () => {
    await app?.stop();
  });

  it("opens the notes window on the stored notes and a detached note on its note, then closes it", async () => {
    const { driver } = app;
    const note = await invokeOk(driver, "create_note", {
      title: "Quarterly plan",
      content: "<p>Quarterly plan body</p>",
      noteType: "manual",
      status: "ready",
      createdAt: Date.now() - HOUR,
    });

    assert.equal(await invokeOk(driver, "open_notes_window"), null);
    await switchToPage(driver, "notes", PATIENCE);
    await eventually(() => driver.findElement(By.css(`[data-testid=note-tile][data-note-title="Quarterly plan"]`)), {
      what: "the note's tile in the notes window",
      ...PATIENCE,
    });
    await saveScreenshot(driver, "library-notes-window.png");

    await driver.switchTo().window(mainHandle);
    const label = `detached-note-${note.id}`;
    assert.equal(await invokeOk(driver, "open_detached_note_window", { noteId: note.id, title: note.title }), null);
    const detached = await switchToPage(driver, label, PATIENCE);
    const title = await eventually(() => driver.findElement(By.css("[data-testid=detached-title]")), {
      what: "the detached note's editor",
      ...PATIENCE,
    });
    await eventually(async () => (await title.getAttribute("value")) === "Quarterly plan", { what: "the loaded title" });
    assert.ok(appWindowsByRole().has(label), "the detached note has a window of its own");

    // Opening it again shows the same window.
    await driver.switchTo().window(mainHandle);
    assert.equal(await invokeOk(driver, "open_detached_note_window", { noteId: note.id }), null);
    assert.equal((await driver.getAllWindowHandles()).filter((h) => h === detached).length, 1);

    assert.equal(await invokeOk(driver, "close_detached_note_window", { noteId: note.id }), null);
    await eventually(async () => !(await driver.getAllWindowHandles()).includes(detached), {
      what: "the detached note's page gone",
      ...PATIENCE,
    });
    await eventually(() => !appWindowsByRole().has(label), { what: "the detached note's window gone", ...PATIENCE });
    assert.ok(await handleOf(driver, "notes"), "the notes window stays");
  });

  it("hides the notes window on Escape in its list and on its close button", async () => {
    const { driver } = app;
    await driver.switchTo().window(mainHandle);
    assert.equal(await invokeOk(driver, "open_notes_window"), null);
    await eventually(() => shown("notes"), { what: "the notes window shown", ...PATIENCE });
    await switchToPage(driver, "notes", PATIENCE);
    // From the page, after the script has answered: the driver waits on a
    // window it is typing into, and this key hides the window.
    await driver.executeScript("setTimeout(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), 0)");
    await eventually(() => !shown("notes"), { what: "the notes window hidden by Escape", ...PATIENCE });

    await driver.switchTo().window(mainHandle);
    assert.equal(await invokeOk(driver, "open_notes_window"), null);
    await eventually(() => shown("notes"), { what: "the notes window shown again", ...PATIENCE });
    await switchToPage(driver, "notes", PATIENCE);
    await driver.findElement(By.css("[data-testid=notes-close]"));
    await driver.executeScript("setTimeout(() => document.querySelector('[data-testid=notes-close]').click(), 0)");
    await eventually(() => !shown("notes"), { what: "the notes window hidden by its close button", ...PATIENCE });
    await driver.switchTo().window(mainHandle);
  });
});
