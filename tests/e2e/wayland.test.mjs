// The app in a headless Wayland session (see wayland_world.mjs): its windows
// stay X11 clients under XWayland, its global shortcuts go through the real
// portal frontend to the test tree's GlobalShortcuts backend, and without
// that interface it falls back to X11 key grabs and says why, once. Screen
// images come from the ScreenCast portal: a picture that a native Wayland
// client (swaybg) draws shows in them, the desktop asks once, and the watch
// follows a changed picture on one stream.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, eventually, invokeOk, invokeRaw, inPage, startApp, tempHome } from "./harness.mjs";
import { startWaylandWorld, waylandWorldMissing } from "./wayland_world.mjs";

const missing = waylandWorldMissing();
const skip = missing.length ? `the Wayland world needs ${missing.join(", ")} (./scripts/install)` : false;

const logText = (app) => {
  const file = path.join(app.home, ".local/state/com.kiru.app/logs/kiru.log");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
};
const listenVisible = async (driver) =>
  (await inPage(driver, () => window.__KIRU_IPC__.invoke("plugin:window|is_visible", { label: "listen" }))).value === true;
const patience = { timeoutMs: 30_000 };
const PREFIX = "data:image/jpeg;base64,";

// Pictures for the output, drawn by ImageMagick: red left half and blue right half, or all green.
const pictures = tempHome("kiru-e2e-wayland-pictures-");
const picture = (name, ...args) => {
  const file = path.join(pictures, `${name}.png`);
  execFileSync("convert", ["-size", "1920x1080", ...args, file]);
  return file;
};
const halves = picture("halves", "xc:#d02020", "-fill", "#2040d0", "-draw", "rectangle 960,0 1919,1079");
const green = picture("green", "xc:#20c040");

/** The [r, g, b] of one pixel of a screen image (a JPEG data URL), kept as an artefact. */
function pixelOf(image, name, x, y) {
  assert.ok(image.startsWith(PREFIX));
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  fs.writeFileSync(file, Buffer.from(image.slice(PREFIX.length), "base64"));
  const text = execFileSync("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"], { encoding: "utf8" });
  return text.trim().split(",").map(Number);
}
const near = (actual, expected) => actual.every((v, i) => Math.abs(v - expected[i]) <= 24);
// Below the bar and away from every panel.
const LEFT = [200, 900];
const RIGHT = [1700, 900];

describe("under a Wayland session with the GlobalShortcuts portal", { skip }, () => {
  let world;
  let app;
  before(async () => {
    world = await startWaylandWorld();
    app = await startApp({ env: world.env });
  });
  after(async () => {
    await app?.stop();
    await world?.stop();
  });

  const session = async () => {
    const state = await world.state();
    return state.sessions.find((s) => s.open && s.shortcuts.length > 0);
  };

  it("binds the thirteen shortcuts in one portal session, by type, in the portal's trigger syntax", async () => {
    const bound = await eventually(session, { ...patience, what: "a portal session with shortcuts" });
    const state = await world.state();
    assert.equal(state.sessions.length, 1);
    assert.equal(bound.binds, 1, "one BindShortcuts at start-up");
    const triggers = Object.fromEntries(bound.shortcuts.map((s) => [s.id, s.preferred_trigger]));
    assert.deepEqual(triggers, {
      answer: "CTRL+SHIFT+i", context: "CTRL+SHIFT+v", hide: "CTRL+SHIFT+h", listen: "CTRL+SHIFT+l",
      notes: "CTRL+SHIFT+n", opacity: "CTRL+SHIFT+o", opacity_down: "CTRL+SHIFT+Down", opacity_up: "CTRL+SHIFT+Up",
      panel: "CTRL+SHIFT+p", suggestion1: "CTRL+1", suggestion2: "CTRL+2", suggestion3: "CTRL+3", suggestion4: "CTRL+4",
    });
    assert.ok(bound.shortcuts.every((s) => s.description), "every shortcut has a description");
    assert.doesNotMatch(logText(app), /Global shortcuts use X11 key grabs/);
  });

  it("runs the shortcut table on Activated and ignores Deactivated, as a press and a release", async () => {
    assert.equal(await listenVisible(app.driver), false);
    await world.control("Activate", "listen");
    await eventually(() => listenVisible(app.driver), { ...patience, what: "the listen window, opened by the portal" });
    await world.control("Deactivate", "listen");
    await world.control("Activate", "listen");
    await eventually(async () => !(await listenVisible(app.driver)), { ...patience, what: "the listen window, hidden again" });
    // Two presses, no release logged as one.
    const presses = () => logText(app).split("\n").filter((l) => l.includes("Shortcut triggered: listen")).length;
    await eventually(() => presses() >= 2, { ...patience, what: "the two presses in the log" });
    assert.equal(presses(), 2);
  });

  it("keeps the old shortcut when the portal refuses a rebind, and rebinds the whole set when it accepts", async () => {
    await world.control("RefuseBinds", "true");
    const refused = await invokeRaw(app.driver, "register_app_shortcut", { shortcutType: "listen", accelerator: "CommandOrControl+Shift+K" });
    assert.deepEqual(refused, { ok: false, error: "Shortcut 'CommandOrControl+Shift+K' is already in use" });
    let bound = await session();
    assert.equal(bound.shortcuts.find((s) => s.id === "listen").preferred_trigger, "CTRL+SHIFT+l");
    // The old one still runs.
    await world.control("Activate", "listen");
    await eventually(() => listenVisible(app.driver), { ...patience, what: "the listen window, by the kept shortcut" });

    await world.control("RefuseBinds", "false");
    const accepted = await invokeRaw(app.driver, "register_app_shortcut", { shortcutType: "listen", accelerator: "Alt+L" });
    assert.deepEqual(accepted, { ok: true, value: null });
    bound = await session();
    assert.equal(bound.binds, 2);
    assert.equal(bound.shortcuts.length, 13);
    assert.equal(bound.shortcuts.find((s) => s.id === "listen").preferred_trigger, "ALT+l");
  });

  it("grabs the compositor's output through the ScreenCast portal, asking once, with a kept restore token", async () => {
    const before = await invokeOk(app.driver, "get_permissions_status");
    assert.equal(before.screen, "not-determined");
    await world.background(halves);
    const monitors = await invokeOk(app.driver, "list_capture_monitors");
    assert.equal(monitors.length, 1);
    // XWayland's RandR list, as on X11 (it names no primary monitor).
    assert.deepEqual([monitors[0].width, monitors[0].height], [1920, 1080]);

    const image = await invokeOk(app.driver, "capture_screen");
    assert.ok(near(pixelOf(image, "wayland-capture.jpg", ...LEFT), [0xd0, 0x20, 0x20]), "the left half is red");
    assert.ok(near(pixelOf(image, "wayland-capture.jpg", ...RIGHT), [0x20, 0x40, 0xd0]), "the right half is blue");
    assert.equal((await invokeOk(app.driver, "get_permissions_status")).screen, "granted");

    const state = await world.state();
    assert.equal(state.consents, 1);
    assert.equal(state.casts.at(-1).persist_mode, 2);
    const token = path.join(app.home, ".local/share/com.kiru.app/screencast-restore-token");
    assert.ok(fs.existsSync(token), "the restore token is kept in the data folder");
    assert.equal(fs.statSync(token).mode & 0o777, 0o600);
  });

  it("runs the screen watch on one stream and follows a changed picture", async () => {
    await world.background(halves);
    assert.deepEqual(await invokeRaw(app.driver, "open_input_window"), { ok: true, value: null });
    assert.deepEqual(await invokeRaw(app.driver, "start_screen_watch", {}), { ok: true, value: null });
    const latest = async () => {
      const s = await invokeRaw(app.driver, "screen_watch_status");
      return s.ok && s.value.active && s.value.frames.length > 0 ? s.value.frames.at(-1) : null;
    };
    const first = await eventually(latest, { ...patience, what: "a watched frame" });
    const casts = (await world.state()).casts.length;

    await world.background(green);
    let seen = 0;
    await eventually(async () => {
      const frame = await latest();
      if (!frame || frame.id === first.id) return false;
      seen += 1;
      const image = await invokeOk(app.driver, "screen_watch_image", { id: frame.id });
      return near(pixelOf(image, "wayland-watch.jpg", ...LEFT), [0x20, 0xc0, 0x40]);
    }, { ...patience, intervalMs: 500, what: "a watched frame of the green picture" });
    assert.ok(seen >= 1);

    const state = await world.state();
    assert.equal(state.casts.length, casts, "no new screen cast while the watch runs");
    assert.ok(state.casts.at(-1).open);
    assert.equal(state.consents, 1, "the desktop asked once");
    assert.equal((await invokeRaw(app.driver, "close_input_window")).ok, true);
  });
});

describe("under a Wayland session whose portal lacks GlobalShortcuts", { skip }, () => {
  let world;
  let app;
  before(async () => {
    world = await startWaylandWorld({ shortcuts: false });
    app = await startApp({ env: world.env });
  });
  after(async () => {
    await app?.stop();
    await world?.stop();
  });

  it("grabs the keys on X11 and logs why, once", async () => {
    const lines = await eventually(() => {
      const found = logText(app).split("\n").filter((l) => l.includes("Global shortcuts use X11 key grabs"));
      return found.length ? found : null;
    }, { ...patience, what: "the fallback's log line" });
    assert.equal(lines.length, 1);
    assert.match(lines[0], /\[app_lib::shortcuts\]\[WARN\] .*GlobalShortcuts/);
    // A press on XWayland reaches the X11 grab.
    execFileSync("xdotool", ["key", "ctrl+shift+l"], { env: app.env });
    await eventually(() => listenVisible(app.driver), { ...patience, what: "the listen window, by the X11 grab" });
    const state = await world.state();
    assert.equal(state.sessions.length, 0);
  });

  it("answers the capture error when the user refuses the screen cast", async () => {
    await world.control("RefuseCasts", "true");
    assert.deepEqual(await invokeRaw(app.driver, "capture_screen"), { ok: false, error: "Failed to copy data" });
    assert.equal((await invokeOk(app.driver, "get_permissions_status")).screen, "not-determined");
    assert.equal((await world.state()).consents, 1);
  });
});
