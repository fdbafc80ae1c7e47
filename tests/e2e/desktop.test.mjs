// Desktop integration in the real app: global shortcuts pressed on the X
// display with xdotool (the accelerators of the default shortcut settings)
// and what each press does, the shortcut command through the bridge, and
// under openbox what the window manager is told about the task-bar entry and
// the window icon when the Dock preferences change.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, describe, it } from "node:test";
import { appWindowsByRole, eventually, inPage, invokeRaw, startApp, startAppUnderWindowManager, xprop } from "./harness.mjs";

const PATIENCE = { timeoutMs: 20_000 };

const key = (...keys) => execFileSync("xdotool", ["key", "--clearmodifiers", ...keys]);

async function windowOf(role) {
  return eventually(() => appWindowsByRole().get(role), { ...PATIENCE, what: `the X window of ${role}` });
}

function mapped(id) {
  try {
    return /Map State: IsViewable/.test(execFileSync("xwininfo", ["-id", String(id)], { encoding: "utf8" }));
  } catch {
    return false;
  }
}

/** The labels of our windows that are on screen, sorted. */
function shownRoles() {
  return [...appWindowsByRole()]
    .filter(([, id]) => mapped(id))
    .map(([role]) => role)
    .sort();
}

const EVENTS = ["toggle-background-opacity", "adjust-background-opacity", "select-suggestion-by-index", "window-visibility-changed"];

/** Records every event of interest the page hears, in order, as window.__heard. */
async function recordEvents(driver) {
  const done = await inPage(
    driver,
    async (names) => {
      window.__heard = [];
      for (const name of names) await window.__KIRU_IPC__.listen(name, (e) => window.__heard.push([name, e.payload]));
      return true;
    },
    EVENTS,
  );
  assert.deepEqual(done, { ok: true, value: true });
}

const heard = (driver) => driver.executeScript("return window.__heard");
const clearHeard = (driver) => driver.executeScript("window.__heard = []");

async function waitHeard(driver, count, what) {
  return eventually(async () => {
    const list = await heard(driver);
    return list.length >= count ? list : false;
  }, { ...PATIENCE, what });
}

describe("global shortcuts pressed on the display", () => {
  let app;
  before(async () => {
    app = await startApp();
    await windowOf("main");
    await recordEvents(app.driver);
  });
  after(async () => app?.stop());

  // Each press reaches every page as one event with the payload shown.
  const PRESSES = [
    ["opacity", ["ctrl+shift+o"], ["toggle-background-opacity", null]],
    ["opacity up", ["ctrl+shift+Up"], ["adjust-background-opacity", 10]],
    ["opacity down", ["ctrl+shift+Down"], ["adjust-background-opacity", -10]],
    ["suggestion 3", ["ctrl+3"], ["select-suggestion-by-index", 2]],
    ["suggestion 1", ["ctrl+1"], ["select-suggestion-by-index", 0]],
  ];
  for (const [name, keys, event] of PRESSES) {
    it(`${name}: ${keys.join(" ")} → ${event[0]} ${JSON.stringify(event[1])}`, async () => {
      await clearHeard(app.driver);
      key(...keys);
      assert.deepEqual(await waitHeard(app.driver, 1, event[0]), [event]);
    });
  }

  it("a release never acts: one press, one event, whatever the key-up", async () => {
    await clearHeard(app.driver);
    execFileSync("xdotool", ["keydown", "--clearmodifiers", "ctrl+shift+o"]);
    await waitHeard(app.driver, 1, "the press");
    execFileSync("xdotool", ["keyup", "ctrl+shift+o"]);
    // A later press is the evidence that everything before it has been delivered.
    key("ctrl+3");
    const list = await eventually(async () => {
      const all = await heard(app.driver);
      return all.some(([n]) => n === "select-suggestion-by-index") ? all : false;
    }, { ...PATIENCE, what: "the marker press" });
    assert.deepEqual(list, [["toggle-background-opacity", null], ["select-suggestion-by-index", 2]]);
  });

  it("listen hides settings first, opens, and closes on the next press; panel gives back what it replaced", async () => {
    const { driver } = app;
    assert.deepEqual(await invokeRaw(driver, "open_panel_window"), { ok: true, value: null });
    await eventually(() => mapped(appWindowsByRole().get("panel")), { ...PATIENCE, what: "settings shown" });
    await clearHeard(driver);

    key("ctrl+shift+l");
    await eventually(() => shownRoles().includes("listen"), { ...PATIENCE, what: "listen shown" });
    const opened = (await heard(driver)).filter(([n]) => n === "window-visibility-changed").map(([, p]) => p);
    assert.deepEqual(opened[0], { window: "panel", visible: false });
    assert.ok(!shownRoles().includes("panel"), "settings hidden");

    // The shortcut command refuses a type name it does not know and leaves the registrations alone.
    const refused = await invokeRaw(driver, "register_app_shortcut", { shortcutType: "Listen", accelerator: "CommandOrControl+Shift+K" });
    assert.deepEqual(refused, { ok: false, error: "Unknown shortcut type: Listen" });

    await clearHeard(driver);
    key("ctrl+shift+l");
    await eventually(() => !shownRoles().includes("listen"), { ...PATIENCE, what: "listen hidden again" });
    const closed = await waitHeard(driver, 1, "listen's visibility event");
    assert.deepEqual(closed.filter(([n]) => n === "window-visibility-changed")[0], ["window-visibility-changed", { window: "listen", visible: false }]);

    // Settings in place of the docked listen window; its shortcut closes it and brings listen back. The
    // settings hidden by the listen press left their record of replaced windows in place; a close clears it.
    assert.deepEqual(await invokeRaw(driver, "close_panel_window"), { ok: true, value: null });
    key("ctrl+shift+l");
    await eventually(() => shownRoles().includes("listen"), { ...PATIENCE, what: "listen shown for the panel case" });
    assert.deepEqual(await invokeRaw(driver, "open_panel_window"), { ok: true, value: null });
    await eventually(() => shownRoles().includes("panel") && !shownRoles().includes("listen"), { ...PATIENCE, what: "settings over listen" });
    key("ctrl+shift+p");
    await eventually(() => !shownRoles().includes("panel") && shownRoles().includes("listen"), {
      ...PATIENCE,
      what: "settings closed and listen back",
    });
  });

  it("hide twice: every shown window goes, then the same set comes back (a hidden one stays hidden)", async () => {
    const before = shownRoles();
    assert.ok(before.includes("main") && before.includes("listen"), `shown before: ${before}`);
    assert.ok(appWindowsByRole().has("panel") && !before.includes("panel"), "settings exists, hidden");
    key("ctrl+shift+h");
    await eventually(() => shownRoles().length === 0, { ...PATIENCE, what: "every window hidden" });
    key("ctrl+shift+h");
    await eventually(() => shownRoles().length === before.length, { ...PATIENCE, what: "the windows back" });
    assert.deepEqual(shownRoles(), before);
  });
});

// A PNG of one colour, written with zlib only.
function solidPng(file, width, height, rgba) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 4).fill(Buffer.from(rgba))]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  fs.writeFileSync(file, png);
  return file;
}

/** The sizes of the icons in a window's _NET_WM_ICON, as xprop lists them. */
const iconSizes = (id) => [...xprop(id, "_NET_WM_ICON").matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);

describe("Dock preferences as the window manager sees them", () => {
  let app;
  before(async () => {
    app = await startAppUnderWindowManager();
  });
  after(async () => app?.stop());

  it("visible false takes the bar out of the task bar, true puts it back", async () => {
    const main = await windowOf("main");
    const skips = () => xprop(main, "_NET_WM_STATE").includes("_NET_WM_STATE_SKIP_TASKBAR");
    await eventually(() => xprop(main, "_NET_WM_STATE").includes("_NET_WM_STATE_ABOVE"), { ...PATIENCE, what: "main managed" });
    assert.equal(skips(), false);
    const hidden = await invokeRaw(app.driver, "update_dock_preferences", { visible: false });
    assert.equal(hidden.ok, true, hidden.error);
    assert.equal(hidden.value.visible, false);
    await eventually(skips, { ...PATIENCE, what: "SKIP_TASKBAR on main" });
    const shown = await invokeRaw(app.driver, "update_dock_preferences", { visible: true });
    assert.equal(shown.ok, true, shown.error);
    await eventually(() => !skips(), { ...PATIENCE, what: "SKIP_TASKBAR taken away" });
  });

  it("a new icon replaces the bar's _NET_WM_ICON; resetIcon brings back the 32 x 32 default", async () => {
    const main = await windowOf("main");
    assert.deepEqual(iconSizes(main), ["32x32"]);
    const defaultIcon = xprop(main, "_NET_WM_ICON");
    const file = solidPng(path.join(app.home, "icon.png"), 64, 64, [200, 40, 40, 255]);
    const changed = await invokeRaw(app.driver, "update_dock_preferences", { iconPath: file });
    assert.equal(changed.ok, true, changed.error);
    assert.equal(typeof changed.value.iconPng, "string");
    // The toolkit hands the window manager its own scaled copies; what matters is that they are not the default.
    await eventually(() => {
      const now = xprop(main, "_NET_WM_ICON");
      return now !== "" && now !== defaultIcon && iconSizes(main).join() !== "32x32";
    }, { ...PATIENCE, what: "the new icon on main" });

    const reset = await invokeRaw(app.driver, "update_dock_preferences", { resetIcon: true });
    assert.equal(reset.ok, true, reset.error);
    await eventually(() => xprop(main, "_NET_WM_ICON") === defaultIcon, { ...PATIENCE, what: "the default icon back" });
    assert.deepEqual(iconSizes(main), ["32x32"]);
  });
});
