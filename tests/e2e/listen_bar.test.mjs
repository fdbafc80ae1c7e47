// The bar, the listen window, help and the notch strip in the real app under
// a window manager: the bar's buttons open and close their windows, the listen
// window's width follows its side panel and the docked row follows it, the
// help overlay toggles from the keyboard, the bar moves under a real pointer,
// the strip shows a notification in a "#/notch" page, and a listen shortcut
// recorded in the settings panel opens the window from the X keyboard.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { appWindowsByRole, eventually, handleOf, inPage, invokeOk, saveScreenshot, startApp, startWindowManager, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };

function geometry(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", String(id)], { encoding: "utf8" });
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), width: Number(g[1]), height: Number(g[2]) };
}

const mapped = (id) => /IsViewable/.test(execFileSync("xwininfo", ["-id", String(id)], { encoding: "utf8" }));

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
    await record("v", []);
    const alert = await eventually(() => driver.findElement(By.css("[data-testid=shortcuts-tab] [role=alert]")), { what: "the refusal", ...PATIENCE });
    assert.equal(await alert.getText(), "⚠️ Must start with a modifier (Cmd, Ctrl, Alt, Shift)");
    await saveScreenshot(driver, "shortcut-error.png");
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

  it("takes Meta+K from the Super key", async () => {
    assert.equal((await setListenShortcut("Meta+K")).ok, true);
    assert.equal(await app.driver.executeScript("return window.__KIRU_AUTOMATION__.settings.getState().settings.shortcutListen"), "Meta+K");
    // The setter answers once the native side has registered the key grab.
    // The listen shortcut toggles: the Super key press now hides the window the last test opened.
    execFileSync("xdotool", ["key", "super+k"], { env: app.env });
    await eventually(() => !listenShown(), { what: "listen hidden by Super+K", ...PATIENCE });
  });
});
