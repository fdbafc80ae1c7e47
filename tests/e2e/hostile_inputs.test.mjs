// Hostile input end to end: messages of the wrong shape, type, size or depth
// posted to the bridge from our own page and from a page of another origin,
// bytes in the databases that are not UTF-8, a backend that stalls or cuts
// its replies short, and a database that refuses a change. Each one is
// answered or refused with a clear text, nothing is lost, and the app keeps
// answering afterwards.
//
// The tables below are the cases; add a row to add a case. A row's `send`
// says how the message goes out (see sendInPage):
//   { via: "invoke", cmd, args }            through window.__KIRU_IPC__.invoke
//   { via: "json", message, keyed }         JSON.stringify(message) posted raw,
//                                           with the window's key when keyed
//   { via: "text", text } / { via: "text", repeat: [text, times] }
//   { via: "value", value }                 a value that is not a string
//   { via: "deep", depth, keyed }           get_version with args nested `depth` arrays deep

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, inPage, startApp, startFakeBackend, tempHome } from "./harness.mjs";

const MiB = 1024 * 1024;

// Runs in the page: sends one row's message, reports how it was settled.
function sendInPage(send) {
  const handler = window.webkit?.messageHandlers?.kiru;
  if (!handler) return { settled: "no handler" };
  const key = typeof __KIRU_BOOT__ === "object" ? __KIRU_BOOT__.key : "guess";
  const settle = (promise) =>
    Promise.resolve()
      .then(() => promise())
      .then(
        (value) => ({ settled: "value", value }),
        (error) => ({ settled: "error", error: error instanceof Error ? error.message : String(error) }),
      );
  switch (send.via) {
    case "invoke":
      return settle(() => window.__KIRU_IPC__.invoke(send.cmd, send.args));
    case "json":
      return settle(() => handler.postMessage(JSON.stringify(send.keyed ? { ...send.message, key } : send.message)));
    case "text":
      return settle(() => handler.postMessage(send.repeat ? send.repeat[0].repeat(send.repeat[1]) : send.text));
    case "value":
      return settle(() => handler.postMessage(send.value));
    case "deep": {
      const args = `{"v":${"[".repeat(send.depth)}${"]".repeat(send.depth)}}`;
      const keyText = JSON.stringify(send.keyed ? key : "guess");
      return settle(() => handler.postMessage(`{"cmd":"get_version","key":${keyText},"args":${args}}`));
    }
    default:
      return { settled: `unknown way to send: ${send.via}` };
  }
}

const refused = (error) => ({ settled: "error", error });

// From our own page, which holds the window's key.
const fromOurPage = [
  {
    name: "an event name that is a number",
    send: { via: "invoke", cmd: "plugin:event|emit", args: { event: 1 } },
    expect: refused("invalid args `event` for command `plugin:event|emit`: invalid type: integer `1`, expected a string"),
  },
  {
    name: "a listen whose event name is a list",
    send: { via: "invoke", cmd: "plugin:event|listen", args: { event: ["a"] } },
    expect: refused("invalid args `event` for command `plugin:event|listen`: invalid type: sequence, expected a string"),
  },
  {
    name: "an emit_to whose target is a map",
    send: { via: "invoke", cmd: "plugin:event|emit_to", args: { event: "x", target: {} } },
    expect: refused("invalid args `target` for command `plugin:event|emit_to`: invalid type: map, expected a string"),
  },
  {
    name: "a window label that is a number",
    send: { via: "invoke", cmd: "plugin:window|is_visible", args: { label: 3 } },
    expect: refused("invalid args `label` for command `plugin:window|is_visible`: invalid type: integer `3`, expected a string"),
  },
  {
    name: "dialog options of the wrong type",
    send: { via: "invoke", cmd: "plugin:dialog|open", args: { options: { multiple: "yes" } } },
    expect: refused("invalid args `multiple` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"),
  },
  {
    name: "a command name that is not a string",
    send: { via: "json", keyed: true, message: { cmd: 5, args: {} } },
    expect: refused("invalid bridge message: field `cmd`: invalid type: integer `5`, expected a string"),
  },
  {
    name: "arguments that are a list",
    send: { via: "json", keyed: true, message: { cmd: "get_version", args: [1, 2] } },
    expect: refused("invalid bridge message: field `args`: invalid type: sequence, expected a map"),
  },
  {
    name: "arguments that are a string, through invoke",
    send: { via: "invoke", cmd: "get_version", args: "all" },
    expect: refused("invalid bridge message: field `args`: invalid type: string \"all\", expected a map"),
  },
  {
    name: "arguments nested 200,000 arrays deep",
    send: { via: "deep", keyed: true, depth: 200_000 },
    expect: refused("bridge message refused: nested deeper than 256 levels"),
  },
  {
    name: "a message that is not JSON",
    send: { via: "text", text: "{\"cmd\":" },
    expect: refused("invalid bridge message: not JSON"),
  },
  {
    name: "a message that is not a string",
    send: { via: "value", value: { cmd: "get_version" } },
    expect: refused("invalid bridge message: expected a JSON text"),
  },
  {
    name: "a message over the size limit",
    send: { via: "text", repeat: [" ", 16 * MiB + 1] },
    expect: refused("bridge message refused: 16777217 bytes is more than the limit of 16777216 bytes"),
  },
  {
    name: "arguments nested just under the limit, which are read",
    send: { via: "deep", keyed: true, depth: 253 },
    expect: { settled: "value", value: "\"1.2.1\"" },
  },
];

// From a page of another origin: it has the message handler but no key.
const fromAnotherOrigin = [
  {
    name: "an emit with an event name that is a number",
    send: { via: "json", message: { cmd: "plugin:event|emit", args: { event: 1 }, key: "guess" } },
    expect: refused("Command plugin:event|emit not allowed by ACL"),
  },
  {
    name: "a command name that is not a string",
    send: { via: "json", message: { cmd: 5, args: {}, key: "guess" } },
    expect: refused("bridge message refused: not sent by the app's own page"),
  },
  {
    name: "arguments that are a list",
    send: { via: "json", message: { cmd: "get_version", args: [1] } },
    expect: refused("Command get_version not allowed by ACL"),
  },
  {
    name: "arguments nested 200,000 arrays deep",
    send: { via: "deep", depth: 200_000 },
    expect: refused("bridge message refused: nested deeper than 256 levels"),
  },
  {
    name: "a message that is not a string",
    send: { via: "value", value: 42 },
    expect: refused("invalid bridge message: expected a JSON text"),
  },
];

async function assertStillAnswers(driver, after) {
  const r = await inPage(driver, () => window.__KIRU_IPC__.invoke("get_version"));
  assert.deepEqual(r, { ok: true, value: "1.2.1" }, `get_version after ${after}`);
}

describe("hostile input", () => {
  let app;
  before(async () => {
    app = await startApp();
    await eventually(() => app.driver.executeScript("return typeof window.__KIRU_IPC__ === 'object'"), {
      what: "the bridge on the main page",
    });
  });
  after(async () => {
    await app?.stop();
  });

  for (const row of fromOurPage) {
    it(`our page: ${row.name}`, async () => {
      const r = await inPage(app.driver, sendInPage, row.send);
      assert.equal(r.ok, true, r.error);
      assert.deepEqual(r.value, row.expect);
      await assertStillAnswers(app.driver, row.name);
    });
  }

  it("a page of another origin: every message is refused and the app keeps answering", async () => {
    const { driver } = app;
    await driver.get("data:text/html,<p>elsewhere</p>");
    for (const row of fromAnotherOrigin) {
      const r = await inPage(driver, sendInPage, row.send);
      assert.equal(r.ok, true, r.error);
      assert.deepEqual(r.value, row.expect, row.name);
    }
    await driver.get("app://localhost/index.html");
    await eventually(() => driver.executeScript("return typeof window.__KIRU_IPC__ === 'object'"), {
      what: "the bridge back on the main page",
    });
    await assertStillAnswers(driver, "the foreign page's messages");
  });

  it("a note whose title is not UTF-8 is answered with U+FFFD", async () => {
    const db = path.join(app.home, ".local/share/com.kiru.app", "notes.db");
    const now = Date.now();
    // "Caf" 0xE9 "!": Latin-1, as another tool may have written it.
    execFileSync("sqlite3", [db, `INSERT INTO notes (id, title, content, tags, noteType, status, createdAt, updatedAt)
      VALUES ('latin-1', CAST(X'436166E921' AS TEXT), CAST(X'FF' AS TEXT), '[]', 'manual', 'completed', ${now}, ${now})`]);
    const r = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("get_notes"));
    assert.equal(r.ok, true, r.error);
    const note = r.value.find((n) => n.id === "latin-1");
    assert.ok(note, JSON.stringify(r.value));
    assert.equal(note.title, "Caf\uFFFD!");
    assert.equal(note.content, "\uFFFD");
    await assertStillAnswers(app.driver, "the note that is not UTF-8");
  });
});

const STORED_TOKEN = "tok-e2e-stored-5c1e";
const REFRESH_TOKEN = "tok-e2e-refresh-8d2f";
const chatMessages = [{ role: "user", content: "Hi" }];

describe("hostile peers and stores", () => {
  let app;
  let backend;
  const home = tempHome("kiru-e2e-hostile-");

  before(async () => {
    backend = await startFakeBackend(
      [
        // Slow to answer: the head comes after the test is over.
        { method: "POST", path: "/api/ai/openai/stream", delay_ms: 600_000, body: "data: [DONE]\n\n" },
        { method: "POST", path: "/api/ai/claude/stream", body: "data: [DONE]\n\n" },
        // Cut short inside the token.
        { method: "POST", path: "/api/auth/electron/refresh", body: `{"session":{"token":"${REFRESH_TOKEN.slice(0, 12)}` },
      ],
      home,
    );
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base }, storedToken: STORED_TOKEN });
    await eventually(() => app.driver.executeScript("return typeof window.__KIRU_IPC__ === 'object'"), {
      what: "the bridge on the main page",
    });
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("six stalled streams: a seventh question is answered and the stored token still signs in", async (t) => {
    if (!app.keyring) return t.skip("no gnome-keyring to hold the stored token");
    const { driver } = app;
    const started = await inPage(
      driver,
      (messages) => {
        window.__stalled = [];
        for (let i = 0; i < 6; i++)
          window.__stalled.push(window.__KIRU_IPC__.invoke("stream_chat", { messages, token: "t" }).catch(() => {}));
        return window.__stalled.length;
      },
      chatMessages,
    );
    assert.deepEqual(started, { ok: true, value: 6 });
    await eventually(async () => (await backend.requests()).filter((r) => r.path === "/api/ai/openai/stream").length === 6, {
      what: "six streams waiting on the backend",
    });

    const seventh = await inPage(
      driver,
      (messages) => window.__KIRU_IPC__.invoke("stream_claude_chat", { messages, model: "claude-sonnet-5", token: "t" }),
      chatMessages,
    );
    assert.deepEqual(seventh, { ok: true, value: null });
    const state = await inPage(driver, () => window.__KIRU_IPC__.invoke("get_auth_state"));
    assert.deepEqual(state, { ok: true, value: { isAuthenticated: true, token: STORED_TOKEN } });
    await assertStillAnswers(driver, "six stalled streams");
  });

  it("a refresh reply cut short fails without quoting the token", async () => {
    const r = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("refresh_token", { token: "old" }));
    assert.equal(r.ok, false);
    assert.ok(r.error.length > 0);
    assert.equal(r.error.includes(REFRESH_TOKEN.slice(0, 8)), false, r.error);
    await assertStillAnswers(app.driver, "the truncated refresh reply");
  });

  it("a résumé clear whose summary delete is refused changes nothing", async () => {
    const db = path.join(app.home, ".local/share/com.kiru.app", "resume.db");
    const now = Date.now();
    execFileSync("sqlite3", [
      db,
      `INSERT OR REPLACE INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv.pdf', 'Ten years of plumbing.', ${now});
       INSERT OR REPLACE INTO context_summary (id, content, updatedAt) VALUES (1, 'a stale summary', ${now});
       CREATE TRIGGER refuse_summary_delete BEFORE DELETE ON context_summary BEGIN SELECT RAISE(ABORT, 'summary delete refused'); END;`,
    ]);
    const before = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("get_resume_status"));
    assert.equal(before.ok, true, before.error);
    assert.notEqual(before.value, null);

    const cleared = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("clear_resume"));
    assert.equal(cleared.ok, false);
    assert.match(cleared.error, /summary delete refused/);
    const afterwards = await inPage(app.driver, () => window.__KIRU_IPC__.invoke("get_resume_status"));
    assert.deepEqual(afterwards, before);
    const summary = execFileSync("sqlite3", [db, "SELECT content FROM context_summary"], { encoding: "utf8" });
    assert.equal(summary.trim(), "a stale summary");
    await assertStillAnswers(app.driver, "the refused summary delete");
  });
});
