// The notes window in the real engine over a large library: 10,000 notes, a
// third with 4 KB transcripts. Prints figures only (goals beside them); exits
// non-zero only when a measurement could not be taken. Run it through
// scripts/bench (it provides the display).
//
//   list            the window's list command (get_note_summaries) to its
//                   settled promise, beside get_notes (every whole note)
//   first open      the notes window opened for the first time: a new window
//                   and page, its page start to the first painted grid
//   first screen    page start to the first painted grid in the main window's
//                   page reloaded (the first load, and the median of five)
//   search          a typed search letter to the grid repainted with its
//                   matches (the store's search answered): the goal's
//                   figure from before WebDriver sends the key, beside the
//                   same from the key event's arrival, and each prefix's
//                   search_note_ids alone
//   cards           the Cards button to the painted grid of cards (their
//                   bodies drawn as the read-only viewer draws them)
//   scrolling       frames per second while the virtual grid of cards scrolls
//   large note      a 1 MB note opened in the detail view: get_note, the
//                   static body painted, then the editor built on the first
//                   press; a keystroke in it (p95)

import fs from "node:fs";
import { By, Key } from "selenium-webdriver";
import { eventually, inPage, startApp, switchToPage } from "../../tests/e2e/harness.mjs";

const NOTES = 10_000;
const PATIENCE = { timeoutMs: 120_000 };

const WORDS = "budget roadmap hiring design review launch customer revenue sprint retro planning demo".split(" ");
const transcript = Array.from({ length: 90 }, (_, i) => `USER: we talked about ${WORDS[i % 12]} today`).join("\n").slice(0, 4096);

function report(name, value, unit, goal) {
  console.log(`${name.padEnd(44)} ${value.toFixed(1).padStart(9)} ${unit}   (goal ${goal})`);
}

const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`machine load (1, 5, 15 min) at start: ${load()}`);
const app = await startApp();
const { driver } = app;
try {
  await eventually(() => driver.executeScript("return window.__KIRU_IPC__ !== undefined"), PATIENCE);
  // Writing the library takes a while on a loaded machine.
  await driver.manage().setTimeouts({ script: 600_000 });
  // The library, written in batches through the real commands.
  const seeded = await inPage(
    driver,
    async (count, text) => {
      const words = "budget roadmap hiring design review launch customer revenue sprint retro planning demo".split(" ");
      for (let start = 0; start < count; start += 200) {
        await Promise.all(
          Array.from({ length: Math.min(200, count - start) }, (_, k) => {
            const i = start + k;
            return window.__KIRU_IPC__.invoke("create_note", {
              title: `${words[i % 12]} ${words[(i * 7) % 12]} meeting ${i}`,
              content: `<p>${Array.from({ length: 40 }, (_, j) => words[(i + j) % 12]).join(" ")}</p>`,
              tags: `${words[i % 12]},${words[(i + 1) % 12]}`,
              noteType: i % 3 === 0 ? "automatic" : "manual",
              status: "ready",
              transcript: i % 3 === 0 ? text : undefined,
              createdAt: Date.now() - i * 1000,
            });
          }),
        );
      }
      const big = `<p>${"x".repeat(1000)}</p>`.repeat(1000);
      return (await window.__KIRU_IPC__.invoke("create_note", { title: "Large note", content: big, noteType: "manual", status: "ready", createdAt: Date.now() + 1000 })).id;
    },
    NOTES,
    transcript,
  );
  if (!seeded.ok) throw new Error(seeded.error);
  const largeId = seeded.value;

  // Native and bridge time of a list command alone, from the call to its
  // settled promise (median of a few), and the page's share: parsing an
  // answer text of the same size.
  const timeList = async (command) => {
    const call = await inPage(
      driver,
      async (name) => {
        const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
        const calls = [];
        const parses = [];
        let chars = 0;
        for (let i = 0; i < 5; i++) {
          const t0 = performance.now();
          const notes = await window.__KIRU_IPC__.invoke(name);
          calls.push(performance.now() - t0);
          const text = JSON.stringify(notes);
          chars = text.length;
          const t1 = performance.now();
          JSON.parse(text);
          parses.push(performance.now() - t1);
        }
        return { first: calls[0], ms: median(calls), parseMs: median(parses), chars };
      },
      command,
    );
    if (!call.ok) throw new Error(call.error);
    return call.value;
  };
  const summaries = await timeList("get_note_summaries");
  report("get_note_summaries to its settled promise (first)", summaries.first, "ms", "≤ 150 ms");
  report("get_note_summaries to its settled promise (median)", summaries.ms, "ms", "≤ 150 ms");
  report(`  of which parsing a text of ${(summaries.chars / 1e6).toFixed(1)}M characters`, summaries.parseMs, "ms", "—");
  const whole = await timeList("get_notes");
  report("get_notes (every whole note), median", whole.ms, "ms", "— (not the window's path)");
  report(`  of which parsing a text of ${(whole.chars / 1e6).toFixed(1)}M characters`, whole.parseMs, "ms", "—");

  // The page's first painted grid, on the page's own timeline and the wall
  // clock, with the document's parse and any performance marks set on the
  // way (WebKit times no file of the app's own scheme).
  const paintedGrid = async () => {
    const r = await inPage(
      driver,
      () =>
        new Promise((resolve) => {
          const check = () => {
            if (!document.querySelector("[data-testid=note-tile]")) return requestAnimationFrame(check);
            requestAnimationFrame(() => {
              const paintedAt = performance.now();
              const nav = performance.getEntriesByType("navigation")[0];
              const marks = performance.getEntriesByType("mark").map((m) => `${m.name} ${m.startTime.toFixed(0)}`);
              resolve({ paintedAt, wallAt: Date.now(), domInteractive: nav ? nav.domInteractive : null, marks });
            });
          };
          check();
        }),
    );
    if (!r.ok) throw new Error(r.error);
    return r.value;
  };

  // The notes window itself, opened for the first time as a person opens it:
  // a new window whose page starts where none of its own code has run yet.
  // Its page start to its first painted grid, and the open command to that
  // paint on the wall clock.
  const mainWindow = await driver.getWindowHandle();
  const openedAt = Date.now();
  const opened = await inPage(driver, () => window.__KIRU_IPC__.invoke("open_notes_window"));
  if (!opened.ok) throw new Error(`the notes window did not open: ${opened.error}`);
  await switchToPage(driver, "notes", PATIENCE);
  const firstOpen = await paintedGrid();
  report("the notes window's first open: page start to painted grid", firstOpen.paintedAt, "ms", "≤ 300 ms");
  report("  the same from the open command", firstOpen.wallAt - openedAt, "ms", "—");
  await driver.switchTo().window(mainWindow);
  const closed = await inPage(driver, () => window.__KIRU_IPC__.invoke("close_notes_window"));
  if (!closed.ok) throw new Error(`the notes window did not close: ${closed.error}`);

  // The app's notes window is 960 × 640 points; the page measured here is
  // the main window's, so it gets that size first: a bar-sized window would
  // draw a handful of cards where the real one draws dozens.
  const sized = await inPage(driver, () =>
    window.__KIRU_IPC__.invoke("plugin:window|set_size", { label: "main", value: { Logical: { width: 960, height: 640 } } }),
  );
  if (!sized.ok) throw new Error(`the window could not take the notes window's size: ${sized.error}`);
  await driver.get("app://localhost/index.html#/notes");
  await eventually(() => driver.executeScript("return innerWidth === 960 && innerHeight === 640"), {
    ...PATIENCE,
    what: "the notes window's size",
  });
  const firstScreen = async () => {
    await driver.navigate().refresh();
    return paintedGrid();
  };
  const screens = [];
  for (let i = 0; i < 5; i++) screens.push(await firstScreen());
  report("page start to first painted grid", screens[0].paintedAt, "ms", "≤ 300 ms");
  const paints = screens.map((s) => s.paintedAt).sort((a, b) => a - b);
  report("  the same, median of 5 loads", paints[2], "ms", "≤ 300 ms");
  const typical = screens.find((s) => s.paintedAt === paints[2]);
  console.log(`  that load: document interactive at ${typical.domInteractive?.toFixed(0) ?? "?"} ms${typical.marks.map((m) => `; ${m}`).join("")}`);

  const searchBox = async () => {
    await driver.findElement(By.css("[data-testid=notes-search-open]")).click();
    return driver.findElement(By.css("[data-testid=notes-search-input]"));
  };
  const box = await searchBox();
  // Each key's own event is noted as it arrives, so the figure can be read
  // from the keystroke (the person's) as well as from before WebDriver's
  // delivery of it (the old figure, which includes that delivery).
  await driver.executeScript(
    "window.__keyAt = null; arguments[0].addEventListener('keydown', (e) => { window.__keyAt = e.timeStamp; }, { capture: true });",
    box,
  );
  const keystrokes = [];
  const fromKey = [];
  let typed = "";
  for (const letter of "roadmap") {
    typed += letter;
    await driver.executeScript("window.__t0 = performance.now(); window.__keyAt = null;");
    await box.sendKeys(letter);
    // Repainted once the grid shows the store's answer for the text typed.
    const r = await inPage(
      driver,
      (text) =>
        new Promise((resolve) => {
          const check = () => {
            if (document.querySelector("[data-testid=notes-grid]")?.dataset.query === text)
              requestAnimationFrame(() => resolve({ sent: performance.now() - window.__t0, key: performance.now() - window.__keyAt }));
            else requestAnimationFrame(check);
          };
          check();
        }),
      typed,
    );
    keystrokes.push(r.value.sent);
    fromKey.push(r.value.key);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  // The goal reads this figure, from before WebDriver sends the key.
  report("search keystroke to repainted grid (median)", median(keystrokes), "ms", "≤ 50 ms");
  report("  the same from the key event's arrival (median)", median(fromKey), "ms", "—");
  // The store's share: each prefix's search_note_ids to its settled promise
  // (median of 3, the index already built by the typing above).
  const native = await inPage(
    driver,
    async (word) => {
      const total = (await window.__KIRU_IPC__.invoke("get_note_summaries")).rows.length;
      const out = [];
      for (let n = 1; n <= word.length; n++) {
        const times = [];
        let count = 0;
        for (let i = 0; i < 3; i++) {
          const t0 = performance.now();
          const answer = await window.__KIRU_IPC__.invoke("search_note_ids", { query: word.slice(0, n) });
          // The matches, or every note but the ones named.
          count = answer.ids ? answer.ids.length : total - answer.except.length;
          times.push(performance.now() - t0);
        }
        out.push({ query: word.slice(0, n), ms: times.sort((a, b) => a - b)[1], count });
      }
      return out;
    },
    "roadmap",
  );
  if (!native.ok) throw new Error(native.error);
  console.log(
    `  per key, sent → painted / key event → painted / search_note_ids: ${native.value
      .map((q, i) => `"${q.query}" ${keystrokes[i].toFixed(0)}/${fromKey[i].toFixed(0)}/${q.ms.toFixed(0)} ms (${q.count})`)
      .join(", ")}`,
  );
  await box.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);

  // Cards draw each note's body as the read-only viewer shows it.
  const cards = await inPage(
    driver,
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        document.querySelector("button[aria-label=Cards]").click();
        const check = () => {
          if (document.querySelector("[data-testid=note-card]")) requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  report("switch to cards to the painted cards", cards.value, "ms", "—");
  const fps = await inPage(
    driver,
    () =>
      new Promise((resolve) => {
        const grid = document.querySelector("[data-testid=notes-grid]");
        grid.scrollTop = 0;
        let frames = 0;
        const start = performance.now();
        const step = () => {
          frames += 1;
          grid.scrollTop += 40;
          if (performance.now() - start < 2000) requestAnimationFrame(step);
          else resolve((frames * 1000) / (performance.now() - start));
        };
        requestAnimationFrame(step);
      }),
  );
  report("scrolling the virtual grid of cards", fps.value, "fps", "≥ 50 fps");

  await driver.findElement(By.css("button[aria-label=Tiles]")).click();
  // The newest note heads the grid; only the rows in view are drawn.
  await driver.executeScript("document.querySelector('[data-testid=notes-grid]').scrollTop = 0;");
  await driver.executeScript("window.__t0 = performance.now();");
  const tile = await eventually(() => driver.findElement(By.css(`[data-testid=note-tile][data-note-id="${largeId}"]`)), PATIENCE);
  // Clicked from the page: the driver's own click refuses a tile of the
  // virtual grid as not interactable.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' }); window.__t0 = performance.now(); arguments[0].click();", tile);
  const open = await inPage(
    driver,
    () =>
      new Promise((resolve) => {
        const check = () => {
          if (document.querySelector("[data-testid=note-detail-view] [data-testid=note-body]")) requestAnimationFrame(() => resolve(performance.now() - window.__t0));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  report("1 MB note opened in the detail view (painted)", open.value, "ms", "≤ 300 ms");
  const getNote = await inPage(
    driver,
    async (id) => {
      const t0 = performance.now();
      await window.__KIRU_IPC__.invoke("get_note", { id });
      return performance.now() - t0;
    },
    largeId,
  );
  report("  of which get_note to its settled promise", getNote.value, "ms", "—");
  // The editor is built on the first press in the body.
  const built = await inPage(
    driver,
    () =>
      new Promise((resolve) => {
        const body = document.querySelector("[data-testid=note-body]");
        const rect = body.getBoundingClientRect();
        const t0 = performance.now();
        body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: rect.left + 20, clientY: rect.top + 20 }));
        const check = () => {
          if (document.querySelector("[data-testid=note-detail-view] .ProseMirror")) requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  report("  the editor built on the first press (painted)", built.value, "ms", "— (once, when editing starts)");
  const editor = await driver.findElement(By.css("[data-testid=note-detail-view] .ProseMirror"));
  const keys = [];
  for (let i = 0; i < 20; i++) {
    await driver.executeScript("window.__t0 = performance.now();");
    await editor.sendKeys("a");
    const r = await inPage(driver, () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now() - window.__t0))));
    keys.push(r.value);
  }
  keys.sort((a, b) => a - b);
  report("keystroke in the 1 MB note (p95)", keys[Math.floor(keys.length * 0.95) - 1], "ms", "≤ 50 ms");
  console.log(`machine load (1, 5, 15 min) at the end: ${load()}`);
  console.log("(times through WebDriver include its own round trip of a few ms)");
} finally {
  await app.stop();
}
