// The start-up core end to end: the four databases on disk, settings through
// the dispatcher, application information, argument errors and start-up failures.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { appEnv, eventually, inPage, invokeOk, invokeRaw, runBinary, startApp, startSessionBus, tempHome } from "./harness.mjs";

const sqlite = (file, sql) => execFileSync("sqlite3", [file, sql], { encoding: "utf8" }).trim();

describe("a started app", () => {
  let app;
  let dataDir;
  before(async () => {
    app = await startApp();
    dataDir = path.join(app.home, ".local/share/com.kiru.app");
  });
  after(async () => {
    await app?.stop();
  });

  it("creates the four databases with their tables", async () => {
    const tables = {
      // notes_search*: the window's full-text index (an FTS5 table and its shadow tables).
      "notes.db": "folders notes notes_search notes_search_config notes_search_data notes_search_docsize notes_search_idx",
      "resume.db": "context_attachments context_summary resume sqlite_sequence",
      "conversations.db": "conversation_messages conversations",
      "usage-outbox.db": "listen_usage_outbox",
    };
    for (const [file, expected] of Object.entries(tables)) {
      const names = sqlite(path.join(dataDir, file), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")
        .split("\n")
        .join(" ");
      assert.equal(names, expected, file);
    }
    const columns = sqlite(path.join(dataDir, "notes.db"), "SELECT group_concat(name, ',') FROM pragma_table_info('notes')");
    assert.equal(columns, "id,title,content,tags,noteType,status,transcript,duration,createdAt,updatedAt,favorite,archived,color,typeLabel,folderId,qa");
  });

  it("registers the stored shortcuts as global hot keys and logs in the product format", async () => {
    const logFile = path.join(app.home, ".local/state/com.kiru.app/logs/kiru.log");
    execFileSync("xdotool", ["key", "ctrl+shift+l"], { env: app.env });
    const line = await eventually(() => {
      const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : "";
      return text.split("\n").find((l) => l.includes("Shortcut triggered: listen"));
    }, { what: "the shortcut's log line" });
    assert.match(line, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::shortcuts\]\[INFO\] /);
  });

  it("answers application information", async () => {
    assert.deepEqual(await invokeRaw(app.driver, "get_platform"), { ok: true, value: "linux" });
    assert.deepEqual(await invokeRaw(app.driver, "get_app_info"), {
      ok: true,
      value: { arch: "x86_64", platform: "linux", version: "1.2.1" },
    });
    const refused = await invokeRaw(app.driver, "open_external", { url: "file:///etc/passwd" });
    assert.deepEqual(refused, { ok: false, error: "open_external only opens http, https and mailto addresses" });
  });

  it("stores settings from a page and reads them back in field order", async () => {
    const before = await invokeOk(app.driver, "get_settings");
    // Key order is read in the page: the driver's own serialisation does not keep it.
    const keys = await inPage(app.driver, async () => Object.keys(await window.__KIRU_IPC__.invoke("get_settings")));
    assert.deepEqual(keys.value, [
      "audioSource", "qualityMode", "alwaysOnTop", "autoDeleteDays", "enableNotifications", "hasSeenTutorial", "shortcuts",
    ]);
    const changed = { ...before, autoDeleteDays: 7, hasSeenTutorial: true };
    assert.deepEqual(await invokeRaw(app.driver, "save_settings", { settings: changed }), { ok: true, value: null });
    const after = await invokeOk(app.driver, "get_settings");
    assert.equal(after.autoDeleteDays, 7);
    assert.equal(after.hasSeenTutorial, true);
    const file = path.join(dataDir, "kiru-settings.json");
    await eventually(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8")).settings?.autoDeleteDays === 7, {
      what: "the settings file",
    });
  });

  it("refuses malformed arguments with the dispatcher's texts", async () => {
    const cases = [
      ["cleanup_old_notes", { autoDeleteDays: 7.5 }, /^invalid args `autoDeleteDays` for command `cleanup_old_notes`: /],
      ["cleanup_old_notes", {}, /^invalid args `autoDeleteDays` for command `cleanup_old_notes`: command cleanup_old_notes missing required key autoDeleteDays$/],
      ["save_settings", { settings: null }, /^invalid args `settings` for command `save_settings`: /],
    ];
    for (const [cmd, args, pattern] of cases) {
      const r = await invokeRaw(app.driver, cmd, args);
      assert.equal(r.ok, false, cmd);
      assert.match(r.error, pattern);
    }
  });

  it("cleans up old notes and announces the count", async () => {
    const db = path.join(dataDir, "notes.db");
    // 25 days: older than this call's 20, younger than the 30 of the clean-up
    // every window runs when it starts, which may come at any moment here.
    const old = Date.now() - 25 * 86_400_000;
    sqlite(db, `INSERT INTO notes (id, title, content, tags, noteType, status, createdAt, updatedAt)
      VALUES ('old-1', 'Old', '', '[]', 'manual', 'completed', ${old}, ${old}),
             ('new-1', 'New', '', '[]', 'manual', 'completed', ${Date.now()}, ${Date.now()})`);
    const r = await inPage(app.driver, async () => {
      window.__cleanupsSeen = [];
      await window.__KIRU_IPC__.listen("notes:cleanup", (e) => window.__cleanupsSeen.push(e.payload));
      return await window.__KIRU_IPC__.invoke("cleanup_old_notes", { autoDeleteDays: 20 });
    });
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value, 1);
    // Start-up clean-ups of other windows may announce their own (empty)
    // counts meanwhile; this call's announcement is the one with the note.
    const seen = await eventually(
      async () => {
        const all = await app.driver.executeScript("return window.__cleanupsSeen");
        return all.some((payload) => payload.count === 1) && all;
      },
      { what: "the clean-up announcement of one note" },
    );
    assert.deepEqual(
      seen.filter((payload) => payload.count !== 0),
      [{ count: 1 }],
    );
    assert.equal(sqlite(db, "SELECT group_concat(id) FROM notes"), "new-1");
  });
});

describe("a database that cannot be opened", () => {
  it("stops the start with the database's own text and exit status 101", async () => {
    const home = tempHome();
    const dataDir = path.join(home, ".local/share/com.kiru.app");
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, "notes.db"), "this is not a database, just text that is long enough to be read");
    const bus = await startSessionBus();
    try {
      const r = await runBinary({ env: appEnv(home, { DBUS_SESSION_BUS_ADDRESS: bus.address }) });
      assert.equal(r.code, 101, r.stderr);
      assert.match(r.stderr, /^Failed to setup app: error encountered during setup hook: file is not a database/m);
    } finally {
      bus.stop();
    }
  });
});
