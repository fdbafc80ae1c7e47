// The assistant's windows under a real window manager (openbox): what the
// window manager is told about the floating panels and the bar, focus, help
// closed by Escape on the X keyboard after every showing, the
// docked window following the bar, where the visibility events reach, and the
// sign-in window closed by hand or by command.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  activeWindow,
  appBinary,
  appWindowsByRole,
  eventually,
  inPage,
  invokeRaw,
  saveScreenshot,
  startApp,
  startAppUnderWindowManager,
  startWindowManager,
  switchToPage,
  tempHome,
  xprop,
} from "./harness.mjs";


async function windowOf(role) {
  return eventually(() => appWindowsByRole().get(role), { what: `the X window of ${role}` });
}

function geometryOf(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", String(id)], { encoding: "utf8" });
  const m = /Position: (-?\d+),(-?\d+)/.exec(out);
  return { x: Number(m[1]), y: Number(m[2]) };
}

describe("windows under a window manager", () => {
  let app;
  before(async () => {
    app = await startAppUnderWindowManager();
  });
  after(async () => app?.stop());

  it("keeps the bar in the task bar by default", async () => {
    const main = await windowOf("main");
    await eventually(() => xprop(main, "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE"), { what: "main above" });
    assert.doesNotMatch(xprop(main, "_NET_WM_STATE"), /SKIP_TASKBAR/);
  });

  it("shows a bar button's hint whole, in a popup of its own below the bar", async () => {
    const { driver } = app;
    const main = await windowOf("main");
    // Absolute rectangles as xwininfo reads them from X.
    const rect = (...args) => {
      const text = execFileSync("xwininfo", args, { encoding: "utf8" });
      const field = (name) => Number(new RegExp(`${name}: +(-?\\d+)`).exec(text)[1]);
      return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
    };
    const screen = rect("-root");
    const tooltips = () =>
      execFileSync("xdotool", ["search", "--onlyvisible", "--class", "kiru"], { encoding: "utf8" })
        .split("\n")
        .filter((id) => id && xprop(id, "_NET_WM_WINDOW_TYPE").includes("_NET_WM_WINDOW_TYPE_TOOLTIP"));
    const bar = rect("-id", String(main));
    // The bar's entrance moves and scales its buttons: they are aimed at once it has played.
    await eventually(() => driver.executeScript("return document.getAnimations().length === 0"), { what: "the bar's entrance played", timeoutMs: 20_000 });
    try {
      for (const label of ["Listen", "Settings"]) {
        const centre = await driver.executeScript(
          "const r = document.querySelector(`button[aria-label='${arguments[0]}']`).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];",
          label,
        );
        // A real pointer on the X screen: the desktop's tooltip follows X's own motion events.
        execFileSync("xdotool", ["mousemove", String(Math.round(bar.x + centre[0])), String(Math.round(bar.y + centre[1]))]);
        // The page has the pointer over the button, and so its hint, before the next motion asks for the tooltip.
        await eventually(() => driver.executeScript("return document.querySelector(`button[aria-label='${arguments[0]}']`).matches(':hover')", label), {
          what: `the pointer over ${label}`,
          timeoutMs: 20_000,
        });
        execFileSync("xdotool", ["mousemove_relative", "1", "0"]);
        const [tip] = await eventually(() => tooltips().length === 1 && tooltips(), { what: `the hint of ${label}`, timeoutMs: 20_000 });
        const hint = rect("-id", tip);
        assert.ok(hint.height >= 16 && hint.width >= 16, `${label}: ${JSON.stringify(hint)}`);
        assert.ok(hint.x >= screen.x && hint.y >= screen.y, `${label}: ${JSON.stringify(hint)}`);
        assert.ok(hint.x + hint.width <= screen.x + screen.width && hint.y + hint.height <= screen.y + screen.height, `${label}: ${JSON.stringify(hint)}`);
        assert.ok(hint.y + hint.height > bar.y + bar.height, `${label}'s hint reaches past the bar: ${JSON.stringify({ hint, bar })}`);
        execFileSync("xdotool", ["mousemove", String(screen.x + 5), String(screen.y + screen.height - 5)]);
        await eventually(() => tooltips().length === 0, { what: `the hint of ${label} gone`, timeoutMs: 20_000 });
      }
    } finally {
      execFileSync("xdotool", ["mousemove", String(screen.x + 5), String(screen.y + screen.height - 5)]);
    }
  });

  it("leaves another application active when listen opens, and focuses settings", async () => {
    const other = spawn("xmessage", ["-name", "other", "another application"], { stdio: "ignore" });
    try {
      const otherId = await eventually(() => {
        try {
          return Number(execFileSync("xdotool", ["search", "--name", "^other$"], { encoding: "utf8" }).split("\n")[0]);
        } catch {
          return 0;
        }
      }, { what: "the other window" });
      execFileSync("xdotool", ["windowactivate", "--sync", String(otherId)]);
      await eventually(() => activeWindow() === otherId, { what: "the other window active" });

      assert.deepEqual(await invokeRaw(app.driver, "open_listen_window"), { ok: true, value: null });
      const listen = await windowOf("listen");
      await eventually(() => xprop(listen, "_NET_WM_STATE").includes("_NET_WM_STATE_SKIP_TASKBAR"), {
        what: "listen out of the task bar",
      });
      const state = xprop(listen, "_NET_WM_STATE");
      assert.match(state, /_NET_WM_STATE_ABOVE/);
      await eventually(() => /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/.test(xprop(listen, "_NET_WM_DESKTOP")), {
        what: "listen on every desktop",
      });
      assert.equal(activeWindow(), otherId, "showing a panel does not take the focus");

      assert.deepEqual(await invokeRaw(app.driver, "open_panel_window"), { ok: true, value: null });
      const panel = await windowOf("panel");
      await eventually(() => activeWindow() === panel, { what: "settings active" });
      assert.deepEqual(await invokeRaw(app.driver, "close_panel_window"), { ok: true, value: null });
    } finally {
      other.kill();
    }
  });

  it("moves the docked Ask window with the bar", async () => {
    assert.deepEqual(await invokeRaw(app.driver, "open_input_window"), { ok: true, value: null });
    const input = await windowOf("input");
    const main = await windowOf("main");
    await eventually(async () => (await invokeRaw(app.driver, "dock_get_state")).value?.input === true, {
      what: "input docked",
    });
    const bar = geometryOf(main);
    const before = await eventually(() => {
      const g = geometryOf(input);
      return g.y > bar.y && g;
    }, { what: "input under the bar" });
    const moved = await invokeRaw(app.driver, "plugin:window|set_position", {
      label: "main",
      // The row (listen and Ask, 1850 wide) has 35 pixels to spare on each side: it stays whole.
      value: { Physical: { x: bar.x + 20, y: bar.y + 30 } },
    });
    assert.deepEqual(moved, { ok: true, value: null });
    await eventually(() => {
      const g = geometryOf(input);
      return g.x === before.x + 20 && g.y === before.y + 30;
    }, { what: "input moved by the bar's distance" });
    await saveScreenshot(app.driver, "windows-bar-with-docked-panel.png");
  });

  it("closes help with Escape on the X keyboard right after each showing, with no click into it", async () => {
    const { driver } = app;
    const mapped = (id) => /IsViewable/.test(execFileSync("xwininfo", ["-id", String(id)], { encoding: "utf8" }));
    const main = await windowOf("main");
    const barPage = await driver.getWindowHandle();
    // Once built, its list drawn, then hidden again: every showing below finds the page ready.
    assert.deepEqual(await invokeRaw(driver, "open_help_window"), { ok: true, value: null });
    const help = await windowOf("help");
    await eventually(() => mapped(help), { what: "help shown", timeoutMs: 30_000 });
    await switchToPage(driver, "help", { timeoutMs: 30_000 });
    await eventually(() => driver.findElement(By.css("[data-testid=help-row-listen]")), { what: "the help list", timeoutMs: 30_000 });
    await driver.switchTo().window(barPage);
    assert.deepEqual(await invokeRaw(driver, "open_help_window"), { ok: true, value: null });
    await eventually(() => !mapped(help), { what: "help hidden by its command", timeoutMs: 30_000 });

    // A press that closed help must not cost the next showing its Escape: shown
    // from the bar's keyboard shortcut as a user does, and from its command. The
    // lost key depends on how fast the window hides, so a few rounds make it show.
    const fromBar = () => execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+slash"]);
    const fromCommand = () => invokeRaw(driver, "open_help_window");
    for (const [round, show] of [1, 2, 3, 4, 5, 6].map((n) => (n % 2 ? [`${n}, Ctrl+/ on the bar`, fromBar] : [`${n}, the command`, fromCommand]))) {
      execFileSync("xdotool", ["windowactivate", "--sync", String(main)], { stdio: "ignore" });
      await eventually(() => activeWindow() === main, { what: `the bar active before ${round}` });
      await show();
      await eventually(() => mapped(help) && activeWindow() === help, { what: `help shown and active (${round})`, timeoutMs: 30_000 });
      execFileSync("xdotool", ["key", "--clearmodifiers", "Escape"]);
      await eventually(() => !mapped(help), { what: `help hidden by one Escape (${round})`, timeoutMs: 30_000 });
    }
  });

  it("delivers the visibility events to any-target and main-bound listeners of other pages only", async () => {
    const { driver } = app;
    const mainHandle = await driver.getWindowHandle();
    await driver.switchTo().newWindow("window");
    try {
      const label = await eventually(() => driver.executeScript("return window.__KIRU_IPC__?.label"), {
        what: "the second page's bridge",
      });
      const ready = await inPage(driver, async (own) => {
        const ipc = window.__KIRU_IPC__;
        window.__heard = { any: [], own: [], main: [] };
        await ipc.listen("window-visibility-changed", (e) => window.__heard.any.push(e.payload));
        await ipc.listen("window-visibility-changed", (e) => window.__heard.own.push(e.payload), own);
        await ipc.listen("window-visibility-changed", (e) => window.__heard.main.push(e.payload), "main");
        return true;
      }, label);
      assert.deepEqual(ready, { ok: true, value: true });
      assert.deepEqual(await invokeRaw(driver, "open_listen_window"), { ok: true, value: null });
      const heard = await eventually(async () => {
        const h = await driver.executeScript("return window.__heard");
        return h.any.length > 0 && h.main.length > 0 && h;
      }, { what: "the event in the second page" });
      assert.deepEqual(heard.any.at(-1), { window: "listen", visible: true });
      assert.deepEqual(heard.main.at(-1), { window: "listen", visible: true });
      assert.deepEqual(heard.own, []);
    } finally {
      await driver.close();
      await driver.switchTo().window(mainHandle);
    }
  });
});

/** The app behind a wrapper that writes its exit status down. */
function statusWrapper(dir) {
  const wrapper = path.join(dir, "kiru-wrapper");
  const status = path.join(dir, "status");
  fs.writeFileSync(wrapper, `#!/bin/sh\n'${appBinary}' "$@"\necho $? > '${status}'\n`, { mode: 0o755 });
  return { wrapper, status: () => (fs.existsSync(status) ? fs.readFileSync(status, "utf8").trim() : null) };
}

describe("the sign-in window under a window manager", () => {
  let wm;
  before(async () => {
    wm = await startWindowManager();
  });
  after(() => wm?.stop());

  it("ends the app with 0 when closed by hand, not when closed by command", async () => {
    const dir = tempHome("kiru-wrapper-");
    const { wrapper, status } = statusWrapper(dir);
    const app = await startApp({ binary: wrapper });
    try {
      assert.deepEqual(await invokeRaw(app.driver, "open_auth_window"), { ok: true, value: null });
      const auth = await windowOf("auth");
      // Not a panel: like the bar, it follows the task-bar policy (an entry by default).
      await eventually(() => xprop(auth, "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE"), { what: "auth above" });
      assert.doesNotMatch(xprop(auth, "_NET_WM_STATE"), /SKIP_TASKBAR/);
      assert.deepEqual(await invokeRaw(app.driver, "close_auth_window"), { ok: true, value: null });
      await eventually(() => !appWindowsByRole().has("auth"), { what: "the sign-in window closed" });
      assert.equal(status(), null, "closed by command, the app runs on");

      assert.deepEqual(await invokeRaw(app.driver, "open_auth_window"), { ok: true, value: null });
      await windowOf("auth");
      await eventually(() => {
        try {
          execFileSync("wmctrl", ["-c", "Sign in"], { stdio: "ignore" });
          return true;
        } catch {
          return false;
        }
      }, { what: "wmctrl to find the sign-in window" });
      assert.equal(await eventually(() => status(), { timeoutMs: 20_000, what: "the app's exit status" }), "0");
    } finally {
      await app.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
