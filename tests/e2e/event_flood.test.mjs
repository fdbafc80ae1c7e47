// Events pushed to a page that stops answering: the fake backend streams a
// long answer one character at a time while the page runs a script that
// does not return for seconds, to an Ask-like listener and to the listen
// page, which gets the whole answer so far twice with every character. What waits for the page is held as text, not
// as one script run per piece, so the app (with its web processes) grows by
// little more than the text while it all arrives; once the page answers
// again every piece reaches it, in order, before the end event, and a call
// made then is answered without waiting behind the backlog.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  descendantPids,
  eventually,
  inPage,
  openListenPage,
  startApp,
  startFakeBackend,
  startFakeRealtime,
  startPulseServer,
  startWindowManager,
  tempHome,
} from "./harness.mjs";

const STREAM = "/api/ai/openai/stream";
const TOKEN = "tok-e2e-event-flood";
// One character per delta, quotes, escapes and multi-byte characters among them.
const ALPHABET = ['a', 'b', '"', "\\", "\n", "é", "€", "😀", "<", "}", " ", "z"];
const PIECES = 150_000;
const SENT = Array.from({ length: PIECES }, (_, i) => ALPHABET[i % ALPHABET.length]);
const TEXT = SENT.join("");
// Long enough for the whole stream to be read while the page is stalled on
// an idle machine; on a busy one part of it comes after, which the bounds
// below still hold for.
const STALL_MS = 10_000;
// Growth of the app and its web processes over the resident size before
// the stream, while the whole text arrives (about 0.5 MB of it, 150,000
// events): one script run per event took several hundred megabytes.
const GROWTH_LIMIT_MB = 120;
const PATIENCE = { timeoutMs: 180_000, intervalMs: 200 };

const delta = (text) => ({ choices: [{ delta: { content: text } }] });

// Samples the app's resident size until stopped; the start and the peak.
function sampleResident(webdriverPid) {
  const start = appResidentMb(webdriverPid);
  let peak = start;
  const timer = setInterval(() => {
    const now = appResidentMb(webdriverPid);
    if (now.all > peak.all) peak = now;
  }, 100);
  return {
    stop: () => {
      clearInterval(timer);
      return { start, peak, growth: peak.all - start.all };
    },
  };
}

function residentMb(pid) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return line ? Number(line[1]) / 1024 : 0;
  } catch {
    return 0; // gone meanwhile
  }
}

// The app is the driver's child; its web and network processes are its own children.
function appResidentMb(webdriverPid) {
  const [app, ...rest] = descendantPids(webdriverPid);
  const own = app === undefined ? 0 : residentMb(app);
  const all = rest.reduce((sum, pid) => sum + residentMb(pid), own);
  return { own, all };
}

describe("events pushed to a stalled page", () => {
  const home = tempHome("kiru-e2e-event-flood-");
  let backend;
  let app;

  before(async () => {
    backend = await startFakeBackend([{ method: "POST", path: STREAM, sse: [...SENT.map(delta), "[DONE]"] }], home);
    app = await startApp({ home, env: { KIRU_API_URL_DEV: backend.base } });
  });
  after(async () => {
    await app?.stop();
    backend?.stop();
  });

  it("holds memory to the text while a stream floods it, then deliver every piece in order", async () => {
    const { driver, webdriverPid } = app;
    const ready = await inPage(driver, () => {
      const ipc = window.__KIRU_IPC__;
      const seen = (window.__flood = { text: "", chunks: 0, end: null, textAtEnd: null, versionMs: null, asked: null });
      return Promise.all([
        ipc.listen("text-chat-chunk", (event) => {
          seen.text += event.payload;
          seen.chunks += 1;
        }),
        ipc.listen("text-chat-end", (event) => {
          seen.end = event.payload;
          seen.textAtEnd = seen.text;
        }),
      ]).then(() => true);
    });
    assert.deepEqual(ready, { ok: true, value: true });

    const sampler = sampleResident(webdriverPid);
    let memory;
    try {
      // The call goes out before the page stalls; the stream's events then wait for it.
      await driver.executeScript(
        `const seen = window.__flood;
        window.__KIRU_IPC__.invoke("stream_chat", { messages: [{ role: "user", content: "flood" }], token: arguments[0] })
          .then(() => (seen.asked = "done"), (error) => (seen.asked = String(error)));
        setTimeout(() => {
          const until = Date.now() + arguments[1];
          while (Date.now() < until) {}
          const asked = performance.now();
          window.__KIRU_IPC__.invoke("get_version").then(() => (seen.versionMs = performance.now() - asked));
        }, 0);`,
        TOKEN,
        STALL_MS,
      );
      await eventually(() => driver.executeScript("return window.__flood.end !== null && window.__flood.versionMs !== null"), {
        what: "the end of the stream and the version's answer",
        ...PATIENCE,
      });
    } finally {
      memory = sampler.stop();
    }
    const seen = await driver.executeScript(
      "const s = window.__flood; return { text: s.text, chunks: s.chunks, end: s.end, textAtEnd: s.textAtEnd, versionMs: s.versionMs, asked: s.asked }",
    );
    const { start, peak, growth } = memory;
    console.log(
      `[event flood] ${PIECES} deltas (${Buffer.byteLength(TEXT)} bytes): app ${start.own.toFixed(0)} -> peak ${peak.own.toFixed(0)} MB, ` +
        `with web processes ${start.all.toFixed(0)} -> ${peak.all.toFixed(0)} MB (+${growth.toFixed(0)} MB); ` +
        `${seen.chunks} deliveries heard; get_version after the stall ${seen.versionMs.toFixed(0)} ms`,
    );

    assert.equal(seen.textAtEnd.length, TEXT.length, "every piece came before the end event");
    assert.ok(seen.textAtEnd === TEXT, "the pieces came in the order sent");
    assert.equal(seen.text, TEXT, "nothing came after the end event");
    assert.equal(seen.end?.success, true);
    assert.equal(seen.asked, "done");
    assert.ok(growth < GROWTH_LIMIT_MB, `the app grew by ${growth.toFixed(0)} MB (limit ${GROWTH_LIMIT_MB} MB)`);
  });
});

// The listen page's own stream: a completed turn answered through question
// detection, one character per delta, each one pushed as the answer so far
// and as the whole request.
const LISTEN_TOKEN = "tok-e2e-event-flood-listen";
const QUESTION = "What did we decide about the launch?";
const ANSWER = Array.from({ length: 20_000 }, (_, i) => "launch on friday "[i % 17]).join("").trim();
const SPOKEN = "So what did we decide about the launch in the end?";
const turn = (itemId, text) => [
  { type: "input_audio_buffer.speech_started", item_id: itemId },
  { type: "conversation.item.input_audio_transcription.completed", item_id: itemId, content_index: 0, transcript: text },
  { type: "input_audio_buffer.speech_stopped", item_id: itemId },
];

describe("a listening page stalled while an answer streams in", () => {
  const home = tempHome("kiru-e2e-event-flood-listen-");
  let pulse;
  let wm;
  let backend;
  let realtime;
  let app;

  before(async () => {
    pulse = await startPulseServer();
    pulse.playTone("mic", 440, 0.3);
    wm = await startWindowManager();
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "flood@example.com" } } },
        { method: "POST", path: "/api/ai/openai/realtime-session", body: { client_secret: { value: "sec-e2e" }, reservationId: "res-e2e" } },
        { method: "POST", path: "/api/ai/openai/realtime-session/usage", body: { ok: true } },
        {
          method: "POST",
          path: "/api/ai/openai/question-detection",
          sse: [
            ...[...ANSWER].map((delta) => ({ type: "answer_delta", delta })),
            { type: "completed", response: { selectionVersion: 6, content: JSON.stringify({ question: QUESTION, answer: ANSWER }) } },
          ],
        },
        { method: "POST", path: "/api/ai/openai/stream", sse: [delta(JSON.stringify({ title: "Launch", content: "<p>Launch.</p>" })), "[DONE]"] },
      ],
      home,
    );
    realtime = await startFakeRealtime({ on_connect: [{ type: "session.created", session: {} }], on_event: {} }, home);
    app = await startApp({
      home,
      env: { ...pulse.env, KIRU_API_URL_DEV: backend.base, KIRU_REALTIME_URL_DEV: realtime.origin, KIRU_DEV_AUTH_TOKEN: LISTEN_TOKEN },
    });
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    realtime?.stop();
    backend?.stop();
    await wm?.stop();
    await pulse?.stop();
  });

  it("holds memory to the answer, then shows every state in order and the end last", async () => {
    const { driver, webdriverPid } = app;
    const press = (element) => driver.executeScript("arguments[0].click()", element);
    const free = await eventually(() => driver.findElement(By.xpath("//button[@aria-label='Free mode' or normalize-space()='Free mode']")), {
      what: "Free mode",
      ...PATIENCE,
    });
    if ((await free.getAttribute("aria-pressed")) !== "true") await press(free);
    await eventually(async () => (await free.getAttribute("aria-pressed")) === "true", { what: "free mode chosen" });
    const startButton = await eventually(
      async () => {
        const found = await driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"));
        return (await found.isEnabled()) && found;
      },
      { what: "an enabled Start", ...PATIENCE },
    );
    await press(startButton);
    await eventually(
      async () => (await driver.executeScript("return document.querySelector('[data-testid=listen-status]')?.textContent?.trim()")) === "Kiru listening...",
      { what: "listening", ...PATIENCE },
    );

    const ready = await inPage(driver, () => {
      const ipc = window.__KIRU_IPC__;
      const seen = (window.__flood = { chunks: [], requests: [], end: null, after: 0 });
      return Promise.all([
        ipc.listen("realtime:answer-chunk", (event) => {
          if (seen.end) seen.after += 1;
          else seen.chunks.push(event.payload.accumulated);
        }),
        ipc.listen("realtime:request-updated", (event) => {
          if (!seen.end) seen.requests.push(event.payload.answer);
        }),
        ipc.listen("realtime:answer-end", (event) => {
          seen.end = event.payload;
        }),
      ]).then(() => true);
    });
    assert.deepEqual(ready, { ok: true, value: true });

    const sampler = sampleResident(webdriverPid);
    let memory;
    try {
      await driver.executeScript(
        `setTimeout(() => {
          const until = Date.now() + arguments[0];
          while (Date.now() < until) {}
        }, 0);`,
        STALL_MS,
      );
      await realtime.send(turn("item-1", SPOKEN));
      await eventually(() => driver.executeScript("return window.__flood.end !== null"), { what: "the end of the answer", ...PATIENCE });
    } finally {
      memory = sampler.stop();
    }
    const seen = await driver.executeScript(
      "const s = window.__flood; return { chunks: s.chunks, requests: s.requests.filter((a) => a !== ''), end: s.end, after: s.after }",
    );
    const { start, peak, growth } = memory;
    console.log(
      `[event flood, listen] ${ANSWER.length} deltas: app ${start.own.toFixed(0)} -> peak ${peak.own.toFixed(0)} MB, ` +
        `with web processes ${start.all.toFixed(0)} -> ${peak.all.toFixed(0)} MB (+${growth.toFixed(0)} MB); ` +
        `${seen.chunks.length} answer states and ${seen.requests.length} request states heard`,
    );

    // Every state heard extends the one before it; the last is the whole answer, then the end.
    for (const states of [seen.chunks, seen.requests]) {
      assert.ok(states.length > 0);
      for (let i = 1; i < states.length; ++i) assert.ok(states[i].startsWith(states[i - 1]), `state ${i} extends the one before`);
      assert.ok(ANSWER.startsWith(states[0]));
      assert.equal(states.at(-1), ANSWER);
    }
    assert.equal(seen.end.answer, ANSWER);
    assert.equal(seen.after, 0, "no answer state after the end");
    assert.ok(growth < GROWTH_LIMIT_MB, `the app grew by ${growth.toFixed(0)} MB (limit ${GROWTH_LIMIT_MB} MB)`);
  });
});
