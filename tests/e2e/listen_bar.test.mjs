// The bar, the listen window, help and the notch strip in the real app under
// a window manager: the bar's buttons open and close their windows, the listen
// window's width follows its side panel and the docked row (listen, then Ask)
// is laid out again centred under the bar, dragging the docked listen window
// lights the bar's dock zone and dropping it near the bar snaps it back, the
// help overlay toggles from the keyboard, the bar moves under a real pointer,
// the strip shows a notification in a "#/notch" page, and a listen shortcut
// recorded in the settings panel opens the window from the X keyboard, and
// Alt and Super held on the X keyboard are recorded as the page reads them.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { appWindowsByRole, eventually, handleOf, inPage, invokeOk, invokeRaw, saveScreenshot, startApp, startWindowManager, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };

function geometry(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", String(id)], { encoding: "utf8" });
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), width: Number(g[1]), height: Number(g[2]) };
}

const mapped = (id) => /IsViewable/.test(execFileSync("xwininfo", ["-id", String(id)], { encoding: "utf8" }));

// The docked row as X places it: the given windows side by side, 10 px apart,
// centred on the bar's centre and 10 px below its bottom edge (the screen is far
// wider than the row, so no width is shrunk). One pixel of slack covers the
// half pixel of a bar with an odd width.
function rowMatches(barId, ids) {
  const bar = geometry(barId);
  const windows = ids.map(geometry);
  const width = windows.reduce((sum, g) => sum + g.width, 0) + (windows.length - 1) * 10;
  let x = bar.x + bar.width / 2 - width / 2;
  const y = bar.y + bar.height + 10;
  for (const g of windows) {
    if (Math.abs(g.x - x) > 1 || Math.abs(g.y - y) > 1) return false;
    x += g.width + 10;
  }
  return true;
}

const describeRow = (barId, ids) => JSON.stringify({ bar: geometry(barId), row: ids.map(geometry) });

describe("the bar and the listen window", () => {
  let wm;
  let app;
  let main;
  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ home: tempHome("kiru-e2e-listen-bar-") });
    main = await app.driver.getWindowHandle();
    await eventually(() => app.driver.findElement(By.css("[data-testid=app-root][data-hidden=false]")), { what: "the bar", ...PATIENCE });
  });
  after(async () => {
    await app?.stop();
    await wm?.stop();
  });

  it("shows the version on the bar", async () => {
    const version = await app.driver.executeScript("return document.querySelector('[data-testid=version]')?.textContent");
    assert.equal(version, "v1.2.1");
  });

  it("opens the listen window from the bar, lights the button, and resizes with the side panel", async () => {
    const { driver } = app;
    await driver.findElement(By.css("button[aria-label=Listen]")).click();
    const listen = await eventually(() => handleOf(driver, "listen"), { what: "the listen page", ...PATIENCE });
    await eventually(async () => (await driver.findElement(By.css("button[aria-label=Listen]")).getAttribute("data-active")) === "true", {
      what: "the bar's listen button lit",
    });
    await saveScreenshot(driver, "bar-listen-active.png");

    await driver.switchTo().window(listen);
    await eventually(() => driver.findElement(By.css("[data-testid=listen-window]")), { what: "the listen view", ...PATIENCE });
    await eventually(() => driver.findElement(By.xpath("//*[text()='Ready']")), { what: "the ready pill" });
    await saveScreenshot(driver, "listen-ready.png");
    const xid = await eventually(() => appWindowsByRole().get("listen"), { what: "the listen X window" });
    // The requests panel is open at first; closing it narrows the window, opening one widens it.
    await driver.findElement(By.css("[data-testid=listen-sidebar-requests]")).click();
    await eventually(() => geometry(xid).width === 720, { what: "listen 720 wide", ...PATIENCE });
    await driver.findElement(By.css("[data-testid=listen-sidebar-transcript]")).click();
    await eventually(() => geometry(xid).width === 1080, { what: "listen 1080 wide", ...PATIENCE });
    await saveScreenshot(driver, "listen-transcript-panel.png");
    await driver.findElement(By.css("[data-testid=listen-sidebar-context]")).click();
    await eventually(() => driver.findElement(By.css("[data-testid=listen-context-workspace]")), { what: "the context workspace" });
    await saveScreenshot(driver, "listen-context-editor.png");
    await driver.switchTo().window(main);
  });

  it("lays the docked row out again under the bar when listen's width changes, the Ask window beside it", async () => {
    const { driver } = app;
    const bar = appWindowsByRole().get("main");
    const listenXid = appWindowsByRole().get("listen");
    const listen = await handleOf(driver, "listen");
    // A known place for the bar, in the middle of the top, where the whole row fits the screen.
    const moved = await invokeRaw(driver, "plugin:window|set_position", { label: "main", value: { Physical: { x: 750, y: 100 } } });
    assert.deepEqual(moved, { ok: true, value: null });
    await eventually(() => geometry(bar).x === 750 && rowMatches(bar, [listenXid]), { what: "the bar and listen moved", ...PATIENCE });
    await driver.findElement(By.css("button[aria-label=Ask]")).click();
    const input = await eventually(() => {
      const xid = appWindowsByRole().get("input");
      return xid !== undefined && mapped(xid) && xid;
    }, { what: "the Ask window shown", ...PATIENCE });
    await eventually(async () => (await invokeRaw(driver, "dock_get_state")).value?.input === true, { what: "Ask docked", ...PATIENCE });
    const row = (width) => async () => geometry(listenXid).width === width && rowMatches(bar, [listenXid, input]);
    const fail = (what) => async (error) => {
      throw new Error(`${what}: ${describeRow(bar, [listenXid, input])}`, { cause: error });
    };

    // Listen first, then Ask; each width change of listen moves Ask along and re-centres the row.
    await eventually(row(1080), { what: "listen 1080 wide and Ask in the row", ...PATIENCE }).catch(fail("row at 1080"));
    await driver.switchTo().window(listen);
    await driver.findElement(By.css("[data-testid=listen-sidebar-context]")).click();
    await eventually(row(720), { what: "the row with listen 720 wide", ...PATIENCE }).catch(fail("row at 720"));
    await driver.findElement(By.css("[data-testid=listen-sidebar-transcript]")).click();
    await eventually(row(1080), { what: "the row with listen 1080 wide again", ...PATIENCE }).catch(fail("row back at 1080"));

    // Hiding Ask leaves listen alone in the row, centred under the bar.
    await driver.switchTo().window(main);
    await driver.findElement(By.css("button[aria-label=Ask]")).click();
    await eventually(() => !mapped(input), { what: "the Ask window hidden", ...PATIENCE });
    await eventually(() => rowMatches(bar, [listenXid]), { what: "listen alone in the row", ...PATIENCE }).catch(async (error) => {
      throw new Error(`listen alone: ${describeRow(bar, [listenXid])}`, { cause: error });
    });
  });

  it("lights the bar's dock zone while the docked listen window is dragged under it", async () => {
    const { driver } = app;
    const bar = appWindowsByRole().get("main");
    const listenXid = appWindowsByRole().get("listen");
    const listen = await handleOf(driver, "listen");
    const card = () => driver.findElement(By.css("[data-testid=hud-main-card]"));
    const lit = async () => (await card().getAttribute("class")).split(/\s+/).includes("dock-zone-active");

    // Grab the empty stretch of the listen header: a drag area with no control on it.
    await driver.switchTo().window(listen);
    const spot = await driver.executeScript(
      "const r = document.querySelector('header.draggable-area > div.flex-1').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, ratio: window.devicePixelRatio || 1 };",
    );
    await driver.switchTo().window(main);
    const start = geometry(listenXid);
    const x = Math.round(start.x + spot.x * spot.ratio);
    const y = Math.round(start.y + spot.y * spot.ratio);
    execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y), "mousedown", "1"]);
    try {
      // A few pixels down and right: the window follows, still well within 50 px of the bar.
      for (let step = 1; step <= 6; step += 1) execFileSync("xdotool", ["mousemove", "--sync", String(x + step * 2), String(y + step * 3)]);
      await eventually(lit, { what: "the bar's dock zone lit", ...PATIENCE });
      assert.equal(await driver.findElement(By.css("button[aria-label=Listen]")).getAttribute("data-active"), "true");
      await saveScreenshot(driver, "bar-listen-dock-zone.png");
    } finally {
      execFileSync("xdotool", ["mouseup", "1"]);
    }
    // Dropped near the bar it stays docked: the mark goes out and the window snaps back into the row.
    await eventually(async () => !(await lit()), { what: "the dock zone dark after the drop", ...PATIENCE });
    await eventually(() => rowMatches(bar, [listenXid]), { what: "listen back in the row", ...PATIENCE }).catch(async (error) => {
      throw new Error(`listen after the drop: ${describeRow(bar, [listenXid])}`, { cause: error });
    });
    assert.equal((await invokeRaw(driver, "dock_get_state")).value?.listen, true);
  });

  it("closes the listen window from the bar through the listen page", async () => {
    const { driver } = app;
    const xid = appWindowsByRole().get("listen");
    await driver.findElement(By.css("button[aria-label=Listen]")).click();
    await eventually(() => !mapped(xid), { what: "the listen window hidden", ...PATIENCE });
    await eventually(async () => (await driver.findElement(By.css("button[aria-label=Listen]")).getAttribute("data-active")) === "false", {
      what: "the bar's listen button dark",
    });
  });

  it("toggles help with Ctrl+/ on the bar and closes it with Escape", async () => {
    const { driver } = app;
    await driver.actions().keyDown(Key.CONTROL).sendKeys("/").keyUp(Key.CONTROL).perform();
    const help = await eventually(() => handleOf(driver, "help"), { what: "the help page", ...PATIENCE });
    const xid = await eventually(() => appWindowsByRole().get("help"), { what: "the help X window" });
    await eventually(() => mapped(xid), { what: "help shown" });
    await driver.switchTo().window(help);
    await eventually(() => driver.findElement(By.css("[data-testid=help-row-listen]")), { what: "the help list" });
    assert.match(await driver.findElement(By.css("[data-testid=help-row-listen]")).getText(), /Ctrl\+Shift\+L/);
    await saveScreenshot(driver, "help.png");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await eventually(() => !mapped(xid), { what: "help hidden", ...PATIENCE });
    await driver.switchTo().window(main);
  });

  it("moves the bar with a real pointer drag of its grab bar", async () => {
    const { driver } = app;
    const xid = await eventually(() => appWindowsByRole().get("main"), { what: "the bar's X window" });
    const before = geometry(xid);
    const rect = await driver.executeScript(
      "const r = document.querySelector('[data-testid=hud-grab-bar]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, ratio: window.devicePixelRatio || 1 };",
    );
    const x = Math.round(before.x + rect.x * rect.ratio);
    const y = Math.round(before.y + rect.y * rect.ratio);
    execFileSync("xdotool", ["mousemove", "--sync", String(x), String(y), "mousedown", "1"]);
    for (let step = 1; step <= 10; step += 1) execFileSync("xdotool", ["mousemove", "--sync", String(x + step * 8), String(y + step * 5)]);
    execFileSync("xdotool", ["mouseup", "1"]);
    await eventually(() => {
      const g = geometry(xid);
      return g.x !== before.x || g.y !== before.y;
    }, { what: "the bar moved", ...PATIENCE });
  });
});

describe("the notch strip", () => {
  let app;
  before(async () => {
    app = await startApp({ home: tempHome("kiru-e2e-notch-") });
  });
  after(async () => {
    await app?.stop();
  });

  it("shows a notification in a #/notch page and hides it after its time", async () => {
    const { driver } = app;
    await driver.switchTo().newWindow("window");
    await driver.get("app://localhost/index.html#/notch");
    await eventually(() => driver.findElement(By.css("[data-testid=notch-strip]")), { what: "the strip page", ...PATIENCE });
    const sent = await inPage(driver, () =>
      window.__KIRU_IPC__.emit("notch:notification", { message: "Saved to notes", notifType: "success", durationMs: 1500 }),
    );
    assert.equal(sent.ok, true, sent.error);
    await eventually(async () => (await driver.findElement(By.css("[data-testid=notch-strip]")).getAttribute("data-open")) === "true", {
      what: "the strip open",
    });
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=notch-strip]').textContent"), "Saved to notes");
    await saveScreenshot(driver, "notch-strip.png");
    await eventually(async () => (await driver.findElement(By.css("[data-testid=notch-strip]")).getAttribute("data-open")) === "false", {
      what: "the strip closed",
    });
  });
});

describe("a changed listen shortcut under a window manager", () => {
  let wm;
  let app;
  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ home: tempHome("kiru-e2e-shortcut-") });
    await eventually(() => app.driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { what: "the page", ...PATIENCE });
  });
  after(async () => {
    await app?.stop();
    await wm?.stop();
  });

  const setListenShortcut = (accelerator) =>
    inPage(app.driver, (a) => window.__KIRU_AUTOMATION__.settings.getState().setShortcutListen(a), accelerator);

  const listenShown = () => {
    const xid = appWindowsByRole().get("listen");
    return xid !== undefined && mapped(xid);
  };

  it("records Ctrl+Shift+K in the settings panel after refusing a bare key, and the key opens listen", async () => {
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await driver.switchTo().newWindow("window");
    await driver.get("app://localhost/index.html#/panel");
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined"), { what: "the panel page", ...PATIENCE });
    await (await eventually(() => driver.findElement(By.css('nav [aria-label="Shortcuts"]')), { what: "the Shortcuts tab", ...PATIENCE })).click();
    const record = async (key, modifiers = [Key.CONTROL, Key.SHIFT]) => {
      const row = await eventually(() => driver.findElement(By.css('button[aria-label="Open listen window shortcut"]')), { what: "the listen row", ...PATIENCE });
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", row);
      await row.click();
      await eventually(() => driver.findElement(By.css('input[aria-label="Open listen window shortcut"]')), { what: "the recorder", ...PATIENCE });
      let keys = driver.actions();
      for (const modifier of modifiers) keys = keys.keyDown(modifier);
      keys = keys.sendKeys(key);
      for (const modifier of [...modifiers].reverse()) keys = keys.keyUp(modifier);
      await keys.perform();
    };
    const stored = () => driver.executeScript("return window.__KIRU_AUTOMATION__.settings.getState().settings.shortcutListen");

    // A key without a modifier is refused, shown, then the row goes back to its default.
    // The refusal shows for a moment only: the page notes every alert it shows, so
    // a slow poll cannot miss it.
    await driver.executeScript(`
      window.__alerts = [];
      const tab = document.querySelector("[data-testid=shortcuts-tab]");
      new MutationObserver(() => {
        for (const a of tab.querySelectorAll("[role=alert]")) if (!window.__alerts.includes(a.textContent)) window.__alerts.push(a.textContent);
      }).observe(tab, { subtree: true, childList: true, characterData: true });`);
    await record("v", []);
    const alerts = await eventually(async () => {
      const seen = await driver.executeScript("return window.__alerts");
      return seen.length > 0 ? seen : false;
    }, { what: "the refusal", ...PATIENCE });
    assert.deepEqual(alerts, ["⚠️ Must start with a modifier (Cmd, Ctrl, Alt, Shift)"]);
    // A picture only while it still shows.
    if ((await driver.findElements(By.css("[data-testid=shortcuts-tab] [role=alert]"))).length > 0) await saveScreenshot(driver, "shortcut-error.png");
    await eventually(async () => (await driver.findElements(By.css("[data-testid=shortcuts-tab] [role=alert]"))).length === 0, {
      what: "the refusal gone",
      ...PATIENCE,
    });
    assert.equal(await stored(), "Ctrl+Shift+L");

    await record("k");
    await eventually(async () => (await stored()) === "Ctrl+Shift+K", { what: "Ctrl+Shift+K recorded", ...PATIENCE });
    // The recorder asked for the key grab in the same task that stored the value; a
    // synchronous command sent after it from this page answers only once it ran.
    await invokeOk(driver, "dock_get_state");
    execFileSync("xdotool", ["key", "ctrl+shift+k"], { env: app.env });
    await eventually(listenShown, { what: "listen opened by Ctrl+Shift+K", ...PATIENCE });
    await driver.close();
    await driver.switchTo().window(main);
  });

  // The recorder reads what WebKitGTK reports for real X key presses: Super sets
  // `metaKey` (written "Meta"), Alt sets `altKey` alone (never "Meta" as well).
  it("records Alt+K and Super+J pressed on the X keyboard", async () => {
    const { driver } = app;
    const main = await driver.getWindowHandle();
    await driver.switchTo().newWindow("window");
    await driver.get("app://localhost/index.html#/panel");
    const label = await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__ !== undefined && window.__KIRU_IPC__.label"), {
      what: "the panel page",
      ...PATIENCE,
    });
    await (await eventually(() => driver.findElement(By.css('nav [aria-label="Shortcuts"]')), { what: "the Shortcuts tab", ...PATIENCE })).click();
    const xid = await eventually(() => appWindowsByRole().get(label), { what: "the panel's X window", ...PATIENCE });
    // What the page heard, for a failure's message.
    await driver.executeScript(`
      window.__presses = [];
      window.addEventListener("keydown", (e) => window.__presses.push({ code: e.code, meta: e.metaKey, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey }), true);`);
    const stored = () => driver.executeScript("return window.__KIRU_AUTOMATION__.settings.getState().settings.shortcutListen");
    for (const [keys, accelerator] of [
      ["alt+k", "Alt+K"],
      ["super+j", "Meta+J"],
    ]) {
      execFileSync("xdotool", ["windowactivate", "--sync", String(xid)], { env: app.env });
      const row = await eventually(() => driver.findElement(By.css('button[aria-label="Open listen window shortcut"]')), { what: "the listen row", ...PATIENCE });
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].click()", row);
      await eventually(
        () => driver.executeScript("return document.activeElement?.getAttribute('aria-label') === 'Open listen window shortcut' && document.hasFocus()"),
        { what: "the recorder focused", ...PATIENCE },
      );
      execFileSync("xdotool", ["key", "--clearmodifiers", keys], { env: app.env });
      await eventually(async () => (await stored()) === accelerator, { what: `${keys} recorded as ${accelerator}`, ...PATIENCE }).catch(async (error) => {
        throw new Error(`${error.message}; the page heard ${JSON.stringify(await driver.executeScript("return window.__presses"))}`);
      });
    }
    await driver.close();
    await driver.switchTo().window(main);
  });

  it("takes Meta+K from the Super key", async () => {
    assert.equal((await setListenShortcut("Meta+K")).ok, true);
    assert.equal(await app.driver.executeScript("return window.__KIRU_AUTOMATION__.settings.getState().settings.shortcutListen"), "Meta+K");
    // The setter answers once the native side has registered the key grab.
    // The listen shortcut toggles: the Super key press now hides the window the last test opened.
    execFileSync("xdotool", ["key", "super+k"], { env: app.env });
    await eventually(() => !listenShown(), { what: "listen hidden by Super+K", ...PATIENCE });
  });
});
