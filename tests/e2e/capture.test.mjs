// Screen images in the real app, on the run's X display: the display list,
// a grab of the main display as a JPEG data URL (kept as an artefact), and
// the screen watch and chat frames, which follow the Ask window ("input").
// The commands are driven from the "main" page; the Ask window is opened
// and closed by its own commands.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, eventually, inPage, invokeOk, invokeRaw, startApp } from "./harness.mjs";

const PREFIX = "data:image/jpeg;base64,";

/** Width and height from a JPEG's first start-of-frame segment. */
function jpegSize(bytes) {
  let at = 2;
  while (at + 9 < bytes.length) {
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

describe("screen images", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("lists the displays and grabs the main one as a JPEG of its size", async () => {
    const listed = await invokeOk(app.driver, "list_capture_monitors");
    assert.ok(listed.length >= 1);
    // Key order as the page sees it (the driver's own transfer sorts keys).
    const keys = await inPage(app.driver, async () => Object.keys((await window.__KIRU_IPC__.invoke("list_capture_monitors"))[0]));
    assert.deepEqual(keys.value, ["id", "name", "width", "height", "primary"]);
    assert.deepEqual([listed[0].width, listed[0].height], [1920, 1080]);

    const grabbed = await invokeOk(app.driver, "capture_screen");
    assert.ok(grabbed.startsWith(PREFIX));
    const jpeg = Buffer.from(grabbed.slice(PREFIX.length), "base64");
    assert.deepEqual([jpeg[0], jpeg[1]], [0xff, 0xd8]);
    assert.deepEqual(jpegSize(jpeg), [1920, 1080]);
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, "capture-screen.jpg"), jpeg);
  });

  it("stops a watch and cancels chat frames while no Ask window shows", async () => {
    const started = await invokeRaw(app.driver, "start_screen_watch", {});
    assert.deepEqual(started, { ok: true, value: null });
    const status = await eventually(async () => {
      const s = await invokeRaw(app.driver, "screen_watch_status");
      return s.ok && s.value.active === false && s.value;
    }, { timeoutMs: 10_000, what: "the watch to stop itself" });
    assert.deepEqual(status, { active: false, frames: [], manualFrame: null, error: null });

    assert.deepEqual(await invokeRaw(app.driver, "capture_chat_frame", { maxAgeMs: 1500 }), {
      ok: false,
      error: "Screen capture cancelled",
    });
    assert.deepEqual(await invokeRaw(app.driver, "screen_watch_image", { id: "no-such-frame" }), {
      ok: false,
      error: "Screen capture expired",
    });
    const refused = await invokeRaw(app.driver, "start_screen_watch", { monitorId: -1 });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /monitorId/);
  });

  it("watches while the Ask window shows, hands a chat frame its image, and stops when it closes", async () => {
    const listening = await inPage(app.driver, async () => {
      window.__inputShown = false;
      await window.__KIRU_IPC__.listen("window-visibility-changed", (e) => {
        if (e.payload.window === "input" && e.payload.visible) window.__inputShown = true;
      });
      return true;
    });
    assert.deepEqual(listening, { ok: true, value: true });
    assert.deepEqual(await invokeRaw(app.driver, "open_input_window"), { ok: true, value: null });
    await eventually(async () => (await app.driver.executeScript("return window.__inputShown")) === true, {
      what: "the Ask window to show",
    });
    assert.deepEqual(await invokeRaw(app.driver, "start_screen_watch", {}), { ok: true, value: null });
    await eventually(async () => {
      const s = await invokeRaw(app.driver, "screen_watch_status");
      return s.ok && s.value.active && s.value.frames.length > 0;
    }, { timeoutMs: 20_000, what: "a watched frame" });

    const frame = await invokeOk(app.driver, "capture_chat_frame", { maxAgeMs: 1500 });
    assert.equal(typeof frame.id, "string");
    const image = await invokeOk(app.driver, "screen_watch_image", { id: frame.id });
    assert.ok(image.startsWith(PREFIX));
    const jpeg = Buffer.from(image.slice(PREFIX.length), "base64");
    assert.deepEqual(jpegSize(jpeg), [1920, 1080]);
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, "capture-chat-frame.jpg"), jpeg);

    assert.equal((await invokeRaw(app.driver, "close_input_window")).ok, true);
    const status = await eventually(async () => {
      const s = await invokeRaw(app.driver, "screen_watch_status");
      return s.ok && s.value.active === false && s.value;
    }, { what: "the watch to stop with the Ask window" });
    assert.deepEqual(status, { active: false, frames: [], manualFrame: null, error: null });
  });
});
