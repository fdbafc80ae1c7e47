// The library views in the real app: the notes window's page loaded in the
// main window (the window flows themselves belong to the shell), on a real
// notes database, with the fake backend for the AI and a signed-in token.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { eventually, fakeBrowser, invokeOk, mainAsViewWindow, saveScreenshot, startApp, startFakeBackend, tempHome } from "./harness.mjs";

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

/** Opens a listed note's detail once no toast covers the view. */
async function openListed(driver, id) {
  await noToasts(driver);
  const tile = await eventually(
    async () => {
      const [found] = await driver.findElements(By.css(`[data-note-id="${id}"]`));
      return found && (await found.isDisplayed()) && found;
    },
    { what: `note ${id} listed` },
  );
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", tile);
  await tile.click();
  await eventually(() => driver.findElement(By.css(`[data-testid=note-detail-view][data-note-id="${id}"]`)), { what: "the detail view" });
}

/** Toasts sit over the panel's corner; a click there waits until they are gone. */
const noToasts = (driver) =>
  eventually(async () => (await driver.findElements(By.css("[role=status]"))).length === 0, { what: "the toasts to go", ...PATIENCE });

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
    await mainAsViewWindow(app.driver);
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
      await invokeOk(driver, "create_note", { title, content: `<p>${title} body</p>`, tags, noteType: "manual", status: "ready", createdAt });
    await eventually(async () => (await tileTitles(driver)).length === 3, { what: "three tiles" });
    assert.deepEqual(await tileTitles(driver), ["Zeta retro", "Roadmap", "Budget review"]);
    const tagCounts = () => texts(driver, "[data-testid=sidebar-tag]");
    await eventually(async () => (await tagCounts()).length === 2, { what: "the sidebar's tags" });
    assert.deepEqual(await tagCounts(), ["product1", "finance2"]);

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
    const notes = await invokeOk(again, "get_notes", {});
    const kickoff = notes.find((n) => n.title === "Kickoff plan");
    assert.equal(kickoff.tags, "Launch");
    assert.equal(kickoff.noteType, "manual");
    assert.match(kickoff.content, /Ship it on Friday/);
    // The sidebar's tag counts follow the grid's first frame.
    await eventually(async () => (await texts(again, "[data-testid=sidebar-tag]")).includes("Launch1"), { what: "the tag's count" });
    await openListed(again, kickoff.id);
    assert.deepEqual(await texts(again, "[data-testid=detail-tags] li"), ["#Launch"]);
    await css(again, "[data-testid=detail-back]").click();
  });

  it("stars, archives and deletes through the tile menu", async () => {
    const { driver } = app;
    await css(driver, "[data-testid=sidebar-all]").click();
    const menuOf = async (title) => {
      const tile = await eventually(
        async () => {
          for (const t of await driver.findElements(By.css("[data-testid=note-tile]")))
            if ((await t.getAttribute("data-note-title")) === title && (await t.isDisplayed())) return t;
          return false;
        },
        { what: title },
      );
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", tile);
      await noToasts(driver);
      const button = await tile.findElement(By.css("button[aria-label='More actions']"));
      await eventually(() => button.isDisplayed(), { what: `the menu button of ${title}` });
      await button.click();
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
    await eventually(async () => (await invokeOk(driver, "get_notes", {})).every((n) => n.title !== "Zeta retro"), { what: "the deletion" });
  });

  it("imports two Markdown files and warns about a text file", async () => {
    const { driver } = app;
    const dir = path.join(home, "import");
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, "Plan.MD"), "# Plan\n\n- one\n- two\n<script>window.__pwned = 1</script>");
    fs.writeFileSync(path.join(dir, "Ideas.md"), "Some **bold** idea");
    fs.writeFileSync(path.join(dir, "notes.txt"), "plain");
    await css(driver, "[data-testid=sidebar-manual]").click();
    await clickText(driver, "Import notes");
    const input = await css(driver, "[data-testid=import-file-input]");
    await input.sendKeys(["Plan.MD", "Ideas.md", "notes.txt"].map((f) => path.join(dir, f)).join("\n"));
    await eventually(async () => (await texts(driver, "[role=status]")).some((t) => t.includes("1 file(s) ignored - unsupported format")), {
      what: "the warning toast",
    });
    assert.equal(await css(driver, "[data-testid=import-file-count]").getText(), "2");
    await clickText(driver, "Import", "[data-testid=import-notes-modal] button");
    const notes = await eventually(async () => {
      const all = await invokeOk(driver, "get_notes", {});
      return ["Plan", "Ideas"].every((t) => all.some((n) => n.title === t)) && all;
    }, { what: "two imported notes" });
    const plan = notes.find((n) => n.title === "Plan");
    assert.match(plan.content, /<h1[^>]*>Plan<\/h1>/);
    assert.equal(plan.content.includes("script"), false);
    assert.equal(notes.find((n) => n.title === "Ideas").content, "<p>Some <strong>bold</strong> idea</p>\n");
  });

  it("moves a note into a new folder with real pointer drags", async () => {
    const { driver } = app;
    await css(driver, "[data-testid=sidebar-all]").click();
    await css(driver, "button[aria-label='New folder']").click();
    await css(driver, "input[placeholder='Folder name...']").sendKeys("Clients", Key.ENTER);
    const folder = await eventually(async () => (await driver.findElements(By.css("[data-testid=folder-row]")))[0], { what: "the folder row" });
    const center = (selector) =>
      driver.executeScript(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.top + r.height / 2)];`,
        selector,
      );
    const [fx, fy] = await center("[data-testid=folder-row]");
    const [nx, ny] = await center("[data-testid=note-tile][data-note-title=Roadmap]");
    const xdo = (...args) => execFileSync("xdotool", args.map(String));
    xdo("mousemove", nx, ny);
    xdo("mousedown", 1);
    for (let i = 1; i <= 12; i++) {
      xdo("mousemove", Math.round(nx + ((fx - nx) * i) / 12), Math.round(ny + ((fy - ny) * i) / 12));
      execFileSync("sleep", ["0.05"]);
    }
    execFileSync("sleep", ["0.3"]);
    xdo("mouseup", 1);
    const folderId = await folder.getAttribute("data-folder-id");
    await eventually(async () => (await invokeOk(driver, "get_notes", {})).find((n) => n.title === "Roadmap").folderId === folderId, {
      what: "the note in the folder",
      timeoutMs: 15_000,
    });
    await folder.findElement(By.css("button")).click();
    await eventually(async () => (await tileTitles(driver)).join() === "Roadmap", { what: "the folder's notes" });
  });

  it("shows an automatic note's tabs, follows a citation and replaces its summary with a regenerated one", async () => {
    const { driver } = app;
    const transcript = ["USER: hello", "REMOTE: hi", "USER: budget?", "REMOTE: twelve k", "USER: ship friday", "REMOTE: agreed"].join("\n");
    const qa = JSON.stringify([{ question: "When do we ship?", answer: "**Friday**", followUps: [{ question: "Which time?", answer: "Noon", interrupted: true }] }]);
    const note = await invokeOk(driver, "create_note", {
      title: "Sync call",
      content: '<p>We ship Friday.<kiru-ref seg="4"></kiru-ref></p>',
      noteType: "automatic",
      status: "ready",
      transcript,
      qa,
      duration: 600,
      createdAt: Date.now() - HOUR,
    });
    await css(driver, "[data-testid=sidebar-auto]").click();
    await openListed(driver, note.id);
    await css(driver, "[data-testid=tab-qa]").click();
    await eventually(async () => (await css(driver, "[data-testid=qa-view]").getText()).includes("When do we ship?"), { what: "the Q&A" });
    await css(driver, "[data-testid=tab-note]").click();
    // The body opens as static markup: its citation shows the same label and jumps the same way.
    await (await eventually(() => driver.findElement(By.css("[data-testid=note-body] kiru-ref[seg='4']")), { what: "the citation" })).click();
    const lit = await eventually(
      () => driver.executeScript("return document.querySelector('[data-transcript-line=\"4\"]')?.className.includes('highlight')"),
      { what: "the cited line lit" },
    );
    assert.equal(lit, true);
    assert.match(await css(driver, "[data-transcript-line='4']").getText(), /ship friday/);
    // Each line names its speaker, never the raw source tag.
    const first = await css(driver, "[data-transcript-line='0']").getText();
    assert.match(first, /You/);
    assert.doesNotMatch(first, /USER:/);
    await saveScreenshot(driver, "notes-citation-line-4.png");

    await backend.setRoutes([
      { method: "POST", path: STREAM, sse: [delta('{"title": "Sync call v2", "content": "<p>Regenerated.<kiru-ref seg=\\"1\\"/></p>"}'), "[DONE]"] },
    ]);
    await css(driver, "[data-testid=tab-note]").click();
    await css(driver, "[data-testid=regenerate-open]").click();
    await clickText(driver, "Generate preview");
    await eventually(async () => (await css(driver, "[data-testid=regeneration-preview]").getText()).includes("Sync call v2"), {
      what: "the preview",
      ...PATIENCE,
    });
    await clickText(driver, "Replace summary");
    const stored = await eventually(async () => {
      const n = (await invokeOk(driver, "get_notes", {})).find((x) => x.id === note.id);
      return n.title === "Sync call v2" && n;
    }, { what: "the replaced summary stored", ...PATIENCE });
    assert.equal(stored.status, "ready");
    assert.match(stored.content, /Regenerated/);
    const sent = (await backend.requests()).filter((r) => r.path === STREAM).at(-1);
    assert.equal(sent.headers.find(([n]) => n.toLowerCase() === "authorization")?.[1], `Bearer ${TOKEN}`);
  });

  it("opening a note and leaving it writes nothing; the editor is built when the user edits", async () => {
    const { driver } = app;
    const body = `<h2>Agenda</h2>${"<p>Point of the meeting.</p>".repeat(50)}<ul><li>Last item</li></ul><table><tbody><tr><td>a</td></tr></tbody></table>`;
    const note = await invokeOk(driver, "create_note", { title: "Untouched", content: body, noteType: "manual", status: "ready", createdAt: Date.now() - HOUR });
    await driver.executeScript(`
      const ipc = window.__KIRU_IPC__;
      window.__writes = [];
      const invoke = ipc.invoke.bind(ipc);
      ipc.invoke = (cmd, args) => { if (cmd === "update_note") window.__writes.push(cmd); return invoke(cmd, args); };
      ipc.listen("notes:updated", () => window.__writes.push("notes:updated"));`);
    await css(driver, "[data-testid=sidebar-all]").click();
    await openListed(driver, note.id);
    await eventually(() => driver.findElement(By.css("[data-testid=note-detail-view] [data-testid=note-body] li")), { what: "the static body" });
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=note-detail-view] .ProseMirror')"), null);
    assert.equal(await css(driver, "[data-testid=save-state]").getAttribute("data-state"), "saved");
    // Leaving saves at once whatever waits to be saved; a read after it comes back after any such write.
    await css(driver, "[data-testid=detail-back]").click();
    const stored = await invokeOk(driver, "get_note", { id: note.id });
    assert.deepEqual(await driver.executeScript("return window.__writes"), []);
    assert.equal(stored.updatedAt, note.updatedAt);
    assert.equal(stored.content, body);

    // A press in the body builds the editor; typing then saves.
    await openListed(driver, note.id);
    await css(driver, "[data-testid=note-body] li").click();
    const editor = await eventually(() => driver.findElement(By.css("[data-testid=note-detail-view] .ProseMirror")), { what: "the editor" });
    await editor.sendKeys("!");
    await eventually(async () => (await invokeOk(driver, "get_note", { id: note.id })).content.includes("!"), { what: "the edit saved", ...PATIENCE });
    await css(driver, "[data-testid=detail-back]").click();
  });

  it("exports a note as Markdown, by e-mail and to a print frame, where its script never runs", async () => {
    const { driver } = app;
    const note = await invokeOk(driver, "create_note", {
      title: "Export me",
      content: '<p>Body text</p><img src="x" onerror="window.__pwned = 1"><script>window.__pwned = 2</script>',
      noteType: "manual",
      status: "ready",
      createdAt: Date.now() - HOUR,
    });
    await css(driver, "[data-testid=sidebar-all]").click();
    await openListed(driver, note.id);

    await css(driver, "[data-testid=export-open]").click();
    await clickText(driver, "Copy as Markdown", "[data-testid=export-menu] button");
    const clip = await eventually(() => {
      try {
        const text = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
        return text.startsWith("# Export me") && text;
      } catch {
        return false;
      }
    }, { what: "the Markdown on the clipboard" });
    assert.match(clip, /^# Export me\n\n\*\*Date:\*\* .+ {2}\n\n---\n\n<p>Body text<\/p>/);
    assert.equal(clip.includes("Duration"), false);

    await css(driver, "[data-testid=export-open]").click();
    await clickText(driver, "Send by email", "[data-testid=export-menu] button");
    const mail = await eventually(() => browser.opened().split("\n").find((l) => l.startsWith("mailto:")), { what: "the mail program" });
    assert.ok(mail.startsWith("mailto:?subject=Note%3A%20Export%20me&body="), mail);
    assert.match(decodeURIComponent(mail.split("&body=")[1]), /^Title: Export me\nDate: .+\n\n<p>Body text<\/p>/);

    // WebKit opens no print dialog for a page under WebDriver control, so
    // this checks the frame it prints: sandboxed, scriptless, sanitised.
    await driver.executeScript(`window.__frames = [];
      new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => {
        if (n.tagName === "IFRAME") window.__frames.push({ sandbox: n.getAttribute("sandbox"), html: n.srcdoc });
      }))).observe(document.body, { childList: true });`);
    await css(driver, "[data-testid=export-open]").click();
    await clickText(driver, "Export as PDF", "[data-testid=export-menu] button");
    const [frame] = await eventually(() => driver.executeScript("return window.__frames.length > 0 && window.__frames"), {
      what: "the print frame",
    });
    assert.equal(frame.sandbox, "allow-same-origin allow-modals");
    assert.match(frame.html, /<title>Export me<\/title>/);
    assert.match(frame.html, /<p>Body text<\/p>/);
    assert.equal(/script|onerror/.test(frame.html), false);
    assert.equal(await driver.executeScript("return window.__pwned === undefined"), true);
  });

  it("streams an AI suggestion chunk by chunk and stores it sanitised on Apply", async () => {
    const { driver } = app;
    const note = await invokeOk(driver, "create_note", { title: "Chat me", content: "<p>Old</p>", noteType: "manual", status: "ready", createdAt: Date.now() - HOUR });
    await backend.setRoutes([
      {
        method: "POST",
        path: STREAM,
        sse: [delta("<p>Short"), delta(" and clear</p>"), delta('<img src="x" onerror="window.__pwned = 3">'), "[DONE]"],
        between_ms: 400,
      },
    ]);
    await css(driver, "[data-testid=sidebar-all]").click();
    await openListed(driver, note.id);
    await noToasts(driver);
    await (await eventually(() => driver.findElement(By.css("[data-testid=improve-with-ai]")), { what: "the AI button" })).click();
    await css(driver, "[data-testid=note-chat-panel] textarea").sendKeys("make it shorter", Key.ENTER);
    const answer = () => driver.executeScript("return document.querySelector('[data-role=assistant] .kiru-chat-answer')?.textContent ?? ''");
    await eventually(async () => (await answer()) === "Short", { what: "the first chunk alone", ...PATIENCE });
    await eventually(async () => (await answer()) === "Short and clear", { what: "the second chunk", ...PATIENCE });
    await clickText(driver, "Apply", "[data-testid=note-chat-panel] button");
    const stored = await eventually(async () => {
      const n = (await invokeOk(driver, "get_notes", {})).find((x) => x.id === note.id);
      return n.content.includes("Short and clear") && n;
    }, { what: "the applied suggestion", ...PATIENCE });
    assert.equal(stored.content.includes("onerror"), false);
    assert.equal(await driver.executeScript("return window.__pwned === undefined"), true);
    const sent = JSON.parse((await backend.requests()).filter((r) => r.path === STREAM).at(-1).body);
    assert.equal(sent.messages[0].role, "system");
    assert.deepEqual(sent.messages.at(-1), { role: "user", content: "make it shorter" });
  });

  it("follows an edit made in a detached note, and keeps two chats' answers apart", async () => {
    const { driver } = app;
    const alpha = await invokeOk(driver, "create_note", { title: "Alpha", content: "<p>Alpha body</p>", noteType: "manual", status: "ready", createdAt: Date.now() - HOUR });
    const beta = await invokeOk(driver, "create_note", { title: "Beta", content: "<p>Beta body</p>", noteType: "manual", status: "ready", createdAt: Date.now() - HOUR });
    const mainHandle = await driver.getWindowHandle();

    // The detached note's page, in a window of its own.
    await driver.switchTo().newWindow("window");
    const detachedHandle = await driver.getWindowHandle();
    await driver.get(`app://localhost/index.html#/detached-note?noteId=${beta.id}`);
    await driver.navigate().refresh();
    const title = await eventually(() => driver.findElement(By.css("[data-testid=detached-title]")), { what: "the detached note", ...PATIENCE });
    await eventually(async () => (await title.getAttribute("value")) === "Beta", { what: "the loaded title" });
    await title.sendKeys(Key.END, " edited");
    await eventually(async () => (await invokeOk(driver, "get_notes", {})).find((n) => n.id === beta.id).title === "Beta edited", {
      what: "the detached save",
    });

    await driver.switchTo().window(mainHandle);
    await css(driver, "[data-testid=sidebar-all]").click();
    await eventually(() => driver.findElement(By.css(`[data-testid=note-tile][data-note-title="Beta edited"]`)), { what: "the notes window following it" });

    await backend.setRoutes([
      { method: "POST", path: STREAM, when_body_contains: "Alpha body", sse: ["<p>A1", " A2", " A3</p>"].map(delta).concat(["[DONE]"]), between_ms: 300 },
      { method: "POST", path: STREAM, when_body_contains: "Beta body", sse: ["<p>B1", " B2", " B3</p>"].map(delta).concat(["[DONE]"]), between_ms: 300 },
    ]);
    await openListed(driver, alpha.id);
    await (await eventually(() => driver.findElement(By.css("[data-testid=improve-with-ai]")), { what: "the AI button" })).click();
    await css(driver, "[data-testid=note-chat-panel] textarea").sendKeys("shorter", Key.ENTER);

    await driver.switchTo().window(detachedHandle);
    await noToasts(driver);
    await css(driver, "[data-testid=improve-with-ai]").click();
    await css(driver, "[data-testid=note-chat-panel] textarea").sendKeys("shorter", Key.ENTER);

    const answerIn = async (handle) => {
      await driver.switchTo().window(handle);
      return driver.executeScript("return document.querySelector('[data-role=assistant] .kiru-chat-answer')?.textContent ?? ''");
    };
    await eventually(async () => (await answerIn(detachedHandle)) === "B1 B2 B3", { what: "the detached answer", ...PATIENCE });
    await eventually(async () => (await answerIn(mainHandle)) === "A1 A2 A3", { what: "the notes window's answer", ...PATIENCE });
    await driver.switchTo().window(detachedHandle);
    await driver.close();
    await driver.switchTo().window(mainHandle);
  });

  it("draws a card's citation as its button and opens its link in the system's browser, neither opening the note", async () => {
    const { driver } = app;
    await openNotes(driver);
    const note = await invokeOk(driver, "create_note", {
      title: "Card links",
      content: '<p>Plan agreed.<kiru-ref seg="0"></kiru-ref> See <a href="https://example.com/card-plan">the plan</a></p>',
      noteType: "manual",
      status: "ready",
      createdAt: Date.now(),
    });
    await css(driver, "[data-testid=sidebar-all]").click();
    await css(driver, "button[aria-label=Cards]").click();
    const card = `[data-testid=note-card][data-note-id="${note.id}"]`;
    const button = await eventually(() => driver.findElement(By.css(`${card} button.kiru-source-ref-button`)), { what: "the card's citation button" });
    assert.equal(await button.getText(), "View passage");
    await noToasts(driver);
    await button.click();
    await driver.findElement(By.css(`${card} a[href]`)).click();
    await eventually(() => browser.opened().includes("https://example.com/card-plan"), { what: "the link in the browser", ...PATIENCE });
    assert.equal((await driver.findElements(By.css("[data-testid=note-detail-view]"))).length, 0);
    await saveScreenshot(driver, "notes-card-citation.png");
    await css(driver, "button[aria-label=Tiles]").click();
  });
});
