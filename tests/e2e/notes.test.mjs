// The library views in the real app: the notes window's page loaded in the
// main window (the window flows themselves belong to the shell), on a real
// notes database, with the fake backend for the AI and a signed-in token.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, fakeBrowser, inPage, saveScreenshot, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-notes-5c1";
const STREAM = "/api/ai/openai/stream";
const HOUR = 3_600_000;

const delta = (text) => ({ choices: [{ delta: { content: text } }] });

/** Loads the notes page in the current window and waits for its panel. */
async function openNotes(driver) {
  await driver.get("app://localhost/index.html#/notes");
  await driver.navigate().refresh();
  await eventually(() => driver.executeScript("return !!document.querySelector('[data-testid=notes-panel]')"), {
    ...PATIENCE,
    what: "the notes panel",
  });
}

const invoke = async (driver, cmd, args) => {
  const r = await inPage(driver, (c, a) => window.__KIRU_IPC__.invoke(c, a), cmd, args);
  assert.equal(r.ok, true, r.error);
  return r.value;
};

const css = (driver, selector) => driver.findElement(By.css(selector));
const texts = (driver, selector) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, selector);
const tileTitles = (driver) => texts(driver, "[data-testid=note-tile] span.line-clamp-2, [data-testid=note-card] span.line-clamp-2");
const clickText = async (driver, text, scope = "button") => {
  const found = await eventually(
    async () => {
      for (const el of await driver.findElements(By.css(scope))) if ((await el.getText()).trim() === text) return el;
      return false;
    },
    { what: `a ${scope} reading ${text}` },
  );
  await found.click();
};

describe("the notes window", () => {
  const home = tempHome("kiru-e2e-notes-");
  let backend;
  let browser;
  let app;
  const launch = async () => {
    app = await startApp({
      home,
      env: { PATH: browser.path, KIRU_API_URL_DEV: backend.base, KIRU_DEV_AUTH_TOKEN: TOKEN },
    });
    await openNotes(app.driver);
  };

  before(async () => {
    backend = await startFakeBackend([], home);
    browser = fakeBrowser(home);
    await launch();
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("lists notes as tiles and cards, searches, filters and sorts them", async () => {
    const { driver } = app;
    for (const [title, tags, createdAt] of [
      // Recent enough for the start-up clean-up of old notes to keep them.
      ["Budget review (Zoom)", "finance", Date.now() - 3 * HOUR],
      ["Roadmap", "product,finance", Date.now() - 2 * HOUR],
      ["Zeta retro", "", Date.now() - HOUR],
    ])
      await invoke(driver, "create_note", { title, content: `<p>${title} body</p>`, tags, noteType: "manual", status: "ready", createdAt });
    await eventually(async () => (await tileTitles(driver)).length === 3, { what: "three tiles" });
    assert.deepEqual(await tileTitles(driver), ["Zeta retro", "Roadmap", "Budget review"]);
    assert.deepEqual(await texts(driver, "[data-testid=sidebar-tag]"), ["product1", "finance2"]);

    await css(driver, "[data-testid=notes-search-open]").click();
    await css(driver, "[data-testid=notes-search-input]").sendKeys("ROAD");
    await eventually(async () => (await tileTitles(driver)).join() === "Roadmap", { what: "the search" });
    await css(driver, "[data-testid=notes-search-input]").sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);

    await css(driver, "[data-testid=sidebar-tag][data-tag-name=finance]").click();
    await eventually(async () => (await tileTitles(driver)).join() === "Roadmap,Budget review", { what: "the tag filter" });
    await css(driver, "[data-testid=sidebar-tag][data-tag-name=finance]").click();

    await css(driver, "[data-testid=notes-sort]").click();
    await clickText(driver, "Title");
    await clickText(driver, "Descending");
    await eventually(async () => (await tileTitles(driver)).join() === "Budget review,Roadmap,Zeta retro", { what: "title ascending" });

    await css(driver, "button[aria-label=Cards]").click();
    await eventually(async () => (await driver.findElements(By.css("[data-testid=note-card]"))).length === 3, { what: "cards" });
    await saveScreenshot(driver, "notes-cards.png");
    await css(driver, "button[aria-label=Tiles]").click();
    await saveScreenshot(driver, "notes-tiles.png");
  });

  it("creates a tagged manual note that survives a restart", async () => {
    const { driver } = app;
    await css(driver, "[data-testid=sidebar-manual]").click();
    await clickText(driver, "Create note");
    await css(driver, "input[placeholder='Note title']").sendKeys("Kickoff plan");
    await css(driver, "input[placeholder='Add tags...']").sendKeys("Launch", Key.ENTER);
    await css(driver, "[data-testid=note-create-view] .ProseMirror").sendKeys("Ship it on Friday");
    await clickText(driver, "Create note", "[data-testid=note-create-view] button");
    await eventually(async () => (await tileTitles(driver)).includes("Kickoff plan"), { what: "the new note" });

    await app.stop();
    await launch();
    const { driver: again } = app;
    await eventually(async () => (await tileTitles(again)).includes("Kickoff plan"), { ...PATIENCE, what: "the note after a restart" });
    const notes = await invoke(again, "get_notes", {});
    const kickoff = notes.find((n) => n.title === "Kickoff plan");
    assert.equal(kickoff.tags, "Launch");
    assert.equal(kickoff.noteType, "manual");
    assert.match(kickoff.content, /Ship it on Friday/);
    assert.ok((await texts(again, "[data-testid=sidebar-tag]")).includes("Launch1"));
  });

  it("stars, archives and deletes through the tile menu", async () => {
    const { driver } = app;
    await css(driver, "[data-testid=sidebar-all]").click();
    const menuOf = async (title) => {
      const tile = await eventually(
        async () => {
          for (const t of await driver.findElements(By.css("[data-testid=note-tile]")))
            if ((await t.getAttribute("data-note-title")) === title) return t;
          return false;
        },
        { what: title },
      );
      await driver.actions().move({ origin: tile }).perform();
      await tile.findElement(By.css("button[aria-label='More actions']")).click();
    };
    await menuOf("Roadmap");
    await clickText(driver, "Add to favorites", "[role=menuitem]");
    await css(driver, "[data-testid=sidebar-favorites]").click();
    await eventually(async () => (await tileTitles(driver)).join() === "Roadmap", { what: "the favorite" });

    await css(driver, "[data-testid=sidebar-all]").click();
    await menuOf("Zeta retro");
    await clickText(driver, "Archive", "[role=menuitem]");
    await eventually(async () => !(await tileTitles(driver)).includes("Zeta retro"), { what: "archived out of the list" });
    await css(driver, "[data-testid=sidebar-archived]").click();
    await eventually(async () => (await tileTitles(driver)).join() === "Zeta retro", { what: "the archive" });

    await menuOf("Zeta retro");
    await clickText(driver, "Delete", "[role=menuitem]");
    await css(driver, "[data-testid=delete-confirm-button]").click();
    await eventually(async () => (await invoke(driver, "get_notes", {})).every((n) => n.title !== "Zeta retro"), { what: "the deletion" });
  });
});
