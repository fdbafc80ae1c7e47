// One whole listening session in the real app, under openbox, on a private
// PulseAudio (free mode: the microphone is the sound server's default
// source), signed in by a development token, against the fake backend (mint,
// question detection, note generation) and the fake realtime service, whose
// transcript events the test pushes. The session answers a completed turn
// with follow-up chips, splits a translated answer between the answer column
// and the translate panel, pauses and resumes its audio, answers a turn whose
// detection failed once it is promoted, streams a chip's follow-up delta by
// delta, loses its link, and leaves an automatic note with the answered
// questions and a "listen" conversation; a second session is stopped by hand
// and leaves its own note.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  eventually,
  invokeOk,
  openListenPage,
  saveScreenshot,
  startApp,
  startFakeBackend,
  startFakeRealtime,
  startPulseServer,
  startWindowManager,
  tempHome,
} from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-listen-session";
const APPEND = "input_audio_buffer.append";

const QUESTION = "When do we ship the release?";
const SPOKEN = "So tell me, when do we ship the release to our customers?";
const ORIGINAL = "We ship on Friday after the last review.";
const TRANSLATED = "Nous livrons vendredi après la dernière revue.";
const TRANSLATED_QUESTION = "Quand livrons-nous la version ?";
const CHIPS = [
  { label: "Why Friday?", instruction: "Explain why Friday was chosen" },
  { label: "Risks", instruction: "List the risks of shipping on Friday" },
];
const ANSWER = `ORIGINAL_QUESTION:\n${QUESTION}\nTRANSLATED_QUESTION:\n${TRANSLATED_QUESTION}\nORIGINAL_ANSWER:\n${ORIGINAL}\nTRANSLATED_ANSWER:\n${TRANSLATED}\n<kiru_followups>${JSON.stringify(CHIPS)}</kiru_followups>`;
// Streamed in pieces, slowly enough for the answer to be seen while it grows.
const PIECES = [ANSWER.slice(0, 40), ANSWER.slice(40, 100), ANSWER.slice(100, 160), ANSWER.slice(160)];

// A second turn whose detection fails: its request stays "incomplete" and is promoted by hand.
const SPOKEN_AGAIN = "And what about the freeze of the build before that date?";
const PROMOTED = "We freeze the build on Wednesday.";
const PROMOTED_ANSWER = `ORIGINAL_ANSWER:\n${PROMOTED}\nTRANSLATED_ANSWER:\nNous gelons la version mercredi.`;
// The chip's answer, pushed delta by delta.
const FOLLOW_DELTAS = ["ORIGINAL_ANSWER:\n", "Because the review ", "ends on Thursday.", "\nTRANSLATED_ANSWER:\nParce que la revue finit jeudi."];
const FOLLOW_ORIGINAL = "Because the review ends on Thursday.";
const responseCreated = (id) => ({ type: "response.created", response: { id, metadata: { generation_id: "$generation_id" } } });
const responseDelta = (id, delta) => ({ type: "response.output_text.delta", response_id: id, delta });
const responseDone = (id) => ({ type: "response.done", response: { id, status: "completed", usage: { total_tokens: 42 } } });

const failingDetection = { method: "POST", path: "/api/ai/openai/question-detection", when_body_contains: "freeze of the build", status: 500, body: { error: "down" } };
const detection = {
  method: "POST",
  path: "/api/ai/openai/question-detection",
  sse: [
    ...PIECES.map((delta) => ({ type: "answer_delta", delta })),
    { type: "completed", response: { selectionVersion: 6, content: JSON.stringify({ question: QUESTION, answer: ANSWER }) } },
  ],
  between_ms: 700,
};
const noteDelta = (text) => ({ choices: [{ delta: { content: text } }] });
const noteStream = (title) => ({
  method: "POST",
  path: "/api/ai/openai/stream",
  sse: [noteDelta(JSON.stringify({ title, content: `<p>${title} summary.</p>` })), "[DONE]"],
});

/** A spoken turn as the provider reports it: speech, a delta, the final text, silence. */
const turn = (itemId, text) => [
  { type: "input_audio_buffer.speech_started", item_id: itemId },
  { type: "conversation.item.input_audio_transcription.delta", item_id: itemId, content_index: 0, delta: text.slice(0, 12) },
  { type: "conversation.item.input_audio_transcription.completed", item_id: itemId, content_index: 0, transcript: text },
  { type: "input_audio_buffer.speech_stopped", item_id: itemId },
];

const textOf = (driver, selector) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
const textsOf = (driver, selector) =>
  driver.executeScript("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", selector);
// Script clicks: the toasts of the window may sit over a control.
const press = (driver, element) => driver.executeScript("arguments[0].click()", element);
const pressCss = async (driver, selector) => press(driver, await eventually(() => driver.findElement(By.css(selector)), { what: selector, ...PATIENCE }));
const button = (driver, label) =>
  eventually(() => driver.findElement(By.xpath(`//button[@aria-label=${JSON.stringify(label)} or normalize-space()=${JSON.stringify(label)}]`)), {
    what: `the button ${label}`,
    ...PATIENCE,
  });
const status = (driver) => textOf(driver, "[data-testid=listen-status]");
const waitStatus = (driver, text) => eventually(async () => (await status(driver))?.trim() === text, { what: `the status "${text}"`, ...PATIENCE });

/** The client events of one connection (appends only counted) and the append count. */
async function clientEvents(realtime, connection) {
  const all = await realtime.frames({ exclude: [APPEND] });
  const one = all[connection];
  if (!one) return { events: [], appends: 0 };
  return { events: one.frames.filter((f) => f.event).map((f) => f.event), appends: one.excluded[APPEND] ?? 0 };
}

async function openPanel(driver, panel, selector) {
  if ((await driver.findElements(By.css(selector))).length === 0) await pressCss(driver, `[data-testid=listen-sidebar-${panel}]`);
  await eventually(() => driver.findElement(By.css(selector)), { what: `the ${panel} panel`, ...PATIENCE });
}

async function startSession(driver, realtime, connection) {
  const start = await eventually(
    async () => {
      const found = await driver.findElement(By.xpath("//*[@data-testid='listen-controls']//button[normalize-space()='Start']"));
      return (await found.isEnabled()) && found;
    },
    { what: "an enabled Start", ...PATIENCE },
  );
  await press(driver, start);
  await waitStatus(driver, "Kiru listening...");
  // The configuration went out first, and the microphone's audio follows it.
  await eventually(
    async () => {
      const { events, appends } = await clientEvents(realtime, connection);
      return events[0]?.type === "session.update" && appends > 0;
    },
    { what: "the session configured and audio flowing", ...PATIENCE },
  );
}

describe("a whole listening session", () => {
  const home = tempHome("kiru-e2e-listen-session-");
  let pulse;
  let wm;
  let backend;
  let realtime;
  let app;

  before(async () => {
    pulse = await startPulseServer();
    // Something to hear on the microphone (the "mic" sink's monitor is the default source).
    pulse.playTone("mic", 440, 0.3);
    wm = await startWindowManager();
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "listen@example.com" } } },
        { method: "POST", path: "/api/ai/openai/realtime-session", body: { client_secret: { value: "sec-e2e" }, reservationId: "res-e2e" } },
        { method: "POST", path: "/api/ai/openai/realtime-session/usage", body: { ok: true } },
        failingDetection,
        detection,
        noteStream("Release sync"),
      ],
      home,
    );
    realtime = await startFakeRealtime({ on_connect: [{ type: "session.created", session: {} }], on_event: {} }, home);
    app = await startApp({
      home,
      env: { ...pulse.env, KIRU_API_URL_DEV: backend.base, KIRU_REALTIME_URL_DEV: realtime.origin, KIRU_DEV_AUTH_TOKEN: TOKEN },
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

  it("starts in free mode with French chosen and shows the pushed transcript", async () => {
    const { driver } = app;
    const free = await button(driver, "Free mode");
    if ((await free.getAttribute("aria-pressed")) !== "true") await press(driver, free);
    await eventually(async () => (await free.getAttribute("aria-pressed")) === "true", { what: "free mode chosen" });
    // Chosen before the session: the language is the context's, so the answer's request carries it.
    await driver.executeScript(`const select = document.querySelector("select[aria-label='Translate responses']");
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "fr");
      select.dispatchEvent(new Event("change", { bubbles: true }));`);
    await eventually(() => driver.findElement(By.css("[data-testid=listen-translate-panel]")), { what: "the translate panel", ...PATIENCE });

    await startSession(driver, realtime, 0);
    assert.equal((await realtime.frames())[0].target, "/v1/realtime?model=gpt-realtime-mini");

    await openPanel(driver, "transcript", "[data-testid=listen-transcript-panel]");
    await realtime.send(turn("item-1", SPOKEN));
    await eventually(async () => (await textsOf(driver, "[data-testid=transcript-entry] p")).includes(SPOKEN), {
      what: "the final transcript",
      ...PATIENCE,
    });
    assert.match(await textOf(driver, "[data-testid=transcript-entry]"), /^You/);
    await saveScreenshot(driver, "listen-session-listening.png");
  });

  it("answers the completed turn through question detection, streaming, with its chips", async () => {
    const { driver } = app;
    // Seen while it grows, unless the machine was too slow to catch it.
    await eventually(
      async () => ["Generating answer", "Answered"].includes((await textOf(driver, "[data-testid=listen-request-status]"))?.trim()),
      { what: "the answer to begin", ...PATIENCE },
    );
    await saveScreenshot(driver, "listen-session-answer-streaming.png");

    await eventually(async () => (await textOf(driver, "[data-testid=listen-request-status]"))?.trim() === "Answered", {
      what: "the answer to complete",
      ...PATIENCE,
    });
    assert.match(await textOf(driver, "[data-testid=listen-question]"), new RegExp(QUESTION.replace("?", "\\?")));
    const chips = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=listen-follow-up] button')].map((b) => b.textContent.trim())",
    );
    assert.deepEqual(chips.slice(0, 2), CHIPS.map((c) => c.label));
    // The follow-up block never shows as text.
    assert.doesNotMatch(await textOf(driver, "[data-testid=listen-answer-area]"), /kiru_followups/);

    // What the backend was asked: the turn's transcript, with the session's token.
    const asked = (await backend.requests()).filter((r) => r.path === detection.path);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].headers.find(([name]) => name.toLowerCase() === "authorization")?.[1], `Bearer ${TOKEN}`);
    assert.equal(JSON.parse(JSON.parse(asked[0].body).userPrompt).transcript, SPOKEN);
  });

  it("splits the translated answer between the answer column and the translate panel", async () => {
    const { driver } = app;
    await openPanel(driver, "translate", "[data-testid=listen-translate-panel]");
    await eventually(async () => (await textOf(driver, "[data-testid=translated-answer]"))?.includes(TRANSLATED), {
      what: "the translated answer",
      ...PATIENCE,
    });
    const main = await textOf(driver, "[data-testid=listen-answer]");
    assert.match(main, new RegExp(ORIGINAL));
    assert.doesNotMatch(main, /Nous livrons|TRANSLATED_ANSWER|ORIGINAL_ANSWER/);
    assert.doesNotMatch(await textOf(driver, "[data-testid=translated-answer]"), new RegExp(ORIGINAL));
    assert.match(await textOf(driver, "[data-testid=listen-translate-panel]"), new RegExp(TRANSLATED_QUESTION.replace("?", "\\?")));
    assert.doesNotMatch(await textOf(driver, "[data-testid=listen-question]"), /Quand|ORIGINAL_QUESTION/);
    await saveScreenshot(driver, "listen-session-translate.png");

    await openPanel(driver, "requests", "[data-testid=listen-requests-panel]");
    const listed = await textsOf(driver, "[data-testid=listen-request]");
    assert.equal(listed.length, 1);
    assert.match(listed[0], /When do we ship the release\?Answered/);
    await saveScreenshot(driver, "listen-session-requests.png");

    await pressCss(driver, "[data-testid=listen-status]");
    await eventually(async () => (await textOf(driver, "[data-testid=diag-answer]")) === "Receipt confirmed", { what: "the answer received" });
    assert.equal(await textOf(driver, "[data-testid=diag-transcript]"), "Receipt confirmed");
    assert.equal(await textOf(driver, "[data-testid=diag-audio]"), "Receipt confirmed");
    await saveScreenshot(driver, "listen-session-diagnostics.png");
    await pressCss(driver, "[data-testid=listen-status]");
  });

  it("pauses the audio and clears the provider's buffer, then resumes it", async () => {
    const { driver } = app;
    await press(driver, await button(driver, "Pause (transcription continues)"));
    await waitStatus(driver, "Paused");
    await eventually(async () => (await clientEvents(realtime, 0)).events.some((e) => e.type === "input_audio_buffer.clear"), {
      what: "the buffer cleared",
      ...PATIENCE,
    });
    const whilePaused = (await clientEvents(realtime, 0)).appends;
    await press(driver, await button(driver, "Resume questions/answers"));
    await waitStatus(driver, "Kiru listening...");
    await eventually(async () => (await clientEvents(realtime, 0)).appends > whilePaused + 2, { what: "audio flowing again", ...PATIENCE });
  });

  it("answers a promoted request, and a chip's follow-up delta by delta", async () => {
    const { driver } = app;
    // The promoted answer comes whole; the follow-up's is pushed by the test.
    await realtime.setScript({
      on_connect: [],
      on_event: { "response.create": [responseCreated("resp-promote"), responseDelta("resp-promote", PROMOTED_ANSWER), responseDone("resp-promote")] },
    });
    await realtime.send(turn("item-2", SPOKEN_AGAIN));
    // Detection failed: the turn's request waits, incomplete, for a retry.
    await eventually(async () => (await textOf(driver, "[data-testid=listen-request-status]"))?.trim() === "Incomplete answer", {
      what: "the incomplete request",
      ...PATIENCE,
    });
    assert.match(await textOf(driver, "[data-testid=listen-question]"), /freeze of the build/);
    await press(driver, await button(driver, "Retry"));
    await eventually(async () => (await textOf(driver, "[data-testid=listen-answer]"))?.includes(PROMOTED), { what: "the promoted answer", ...PATIENCE });
    await eventually(async () => (await textOf(driver, "[data-testid=listen-request-status]"))?.trim() === "Answered", { what: "the promotion answered", ...PATIENCE });
    const promoted = (await clientEvents(realtime, 0)).events.filter((e) => e.type === "response.create");
    assert.equal(promoted.length, 1);
    assert.match(JSON.stringify(promoted[0]), /freeze of the build/);

    await realtime.setScript({ on_connect: [], on_event: { "response.create": [responseCreated("resp-follow")] } });
    // Back to the first answer, whose chips ask the follow-ups.
    await openPanel(driver, "requests", "[data-testid=listen-requests-panel]");
    const first = await eventually(
      async () => {
        for (const row of await driver.findElements(By.css("[data-testid=listen-request]")))
          if ((await driver.executeScript("return arguments[0].textContent", row)).includes(QUESTION)) return row;
        return false;
      },
      { what: "the first request listed" },
    );
    await press(driver, first);
    await press(driver, await button(driver, CHIPS[0].label));
    await eventually(async () => (await textOf(driver, "[data-testid=listen-question]"))?.includes(CHIPS[0].instruction), {
      what: "the follow-up shown",
      ...PATIENCE,
    });
    await eventually(async () => (await clientEvents(realtime, 0)).events.filter((e) => e.type === "response.create").length === 2, {
      what: "the follow-up sent",
      ...PATIENCE,
    });
    const followUp = (await clientEvents(realtime, 0)).events.filter((e) => e.type === "response.create")[1];
    assert.match(JSON.stringify(followUp), new RegExp(CHIPS[0].instruction));
    await eventually(async () => (await textOf(driver, "[data-testid=listen-request-status]"))?.trim() === "Generating answer", {
      what: "the follow-up generating",
      ...PATIENCE,
    });
    let streamed = "";
    for (const [i, delta] of FOLLOW_DELTAS.entries()) {
      await realtime.send(responseDelta("resp-follow", delta));
      streamed += delta;
      if (i === 0) continue; // a header alone shows nothing yet
      const expected = FOLLOW_ORIGINAL.startsWith(streamed.replace("ORIGINAL_ANSWER:\n", "").trim())
        ? streamed.replace("ORIGINAL_ANSWER:\n", "").trim()
        : FOLLOW_ORIGINAL;
      await eventually(async () => (await textOf(driver, "[data-testid=listen-answer]"))?.includes(expected), { what: `delta ${i} shown`, ...PATIENCE });
      if (i === 1) await saveScreenshot(driver, "listen-session-follow-up-streaming.png");
    }
    await realtime.send(responseDone("resp-follow"));
    await eventually(async () => (await textOf(driver, "[data-testid=listen-request-status]"))?.trim() === "Answered", { what: "the follow-up answered", ...PATIENCE });
    assert.doesNotMatch(await textOf(driver, "[data-testid=listen-answer]"), /Parce que|TRANSLATED_ANSWER/);
    // Selected by the follow-up, so the view stays on it; the requests panel lists all three.
    await eventually(async () => (await textsOf(driver, "[data-testid=listen-request]")).length === 3, { what: "three requests", ...PATIENCE });
  });

  it("shows the lost link and leaves the automatic note and the listen conversation", async () => {
    const { driver } = app;
    await realtime.drop();
    await eventually(async () => (await status(driver))?.includes("Check Listen"), { what: "Check Listen", ...PATIENCE });
    await eventually(
      async () => (await textOf(driver, "[data-testid=listen-controls]"))?.includes("Connection interrupted. Received content remains visible."),
      { what: "the interruption text", ...PATIENCE },
    );
    // What was received stays in view.
    assert.match(await textOf(driver, "[data-testid=listen-answer]"), new RegExp(FOLLOW_ORIGINAL));

    const note = await eventually(
      async () => (await invokeOk(driver, "get_notes")).find((n) => n.status === "ready" && n.title === "Release sync"),
      { what: "the automatic note", ...PATIENCE },
    );
    assert.equal(note.transcript, `USER: ${SPOKEN}\nUSER: ${SPOKEN_AGAIN}`);
    const qa = JSON.stringify(JSON.parse(note.qa));
    for (const said of [QUESTION.replace("?", "\\?"), ORIGINAL, PROMOTED, CHIPS[0].instruction, FOLLOW_ORIGINAL]) assert.match(qa, new RegExp(said));
    const noteAsked = (await backend.requests()).filter((r) => r.path === "/api/ai/openai/stream");
    assert.equal(noteAsked.length, 1);
    assert.match(noteAsked[0].body, /USER: So tell me/);

    const conversations = await invokeOk(driver, "get_conversations", { conversationType: "listen" });
    assert.equal(conversations.length, 1);
    const conversation = await invokeOk(driver, "get_conversation", { id: conversations[0].id });
    const messages = conversation.messages.map((m) => [m.role, m.content, m.type]);
    // One question and answer for each of the three answers, in order.
    assert.deepEqual(messages.map(([role]) => role), ["user", "assistant", "user", "assistant", "user", "assistant"]);
    assert.ok(messages.every(([, , type]) => type === "audio"));
    assert.deepEqual(messages[0], ["user", QUESTION, "audio"]);
    assert.match(messages[1][1], new RegExp(ORIGINAL));
    assert.match(messages[3][1], new RegExp(PROMOTED));
    assert.match(messages[5][1], new RegExp(FOLLOW_ORIGINAL));
  });

  it("starts again cleared of the interruption and stops by hand into a second note", async () => {
    const { driver } = app;
    await backend.setRoutes([noteStream("Second sync")]);
    await startSession(driver, realtime, 1);
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=listen-status]').dataset.alert"), "none");
    await openPanel(driver, "transcript", "[data-testid=listen-transcript-panel]");
    // The panel started empty for this session.
    assert.deepEqual(await textsOf(driver, "[data-testid=transcript-entry] p"), []);
    const spoken = "A second session about the budget for the next quarter.";
    await realtime.send([
      { type: "conversation.item.input_audio_transcription.completed", item_id: "item-2", content_index: 0, transcript: spoken },
    ]);
    await eventually(async () => (await textsOf(driver, "[data-testid=transcript-entry] p")).includes(spoken), { what: "the second transcript", ...PATIENCE });

    await press(driver, await button(driver, "Stop recording"));
    await waitStatus(driver, "Ready");
    const note = await eventually(
      async () => (await invokeOk(driver, "get_notes")).find((n) => n.status === "ready" && n.title === "Second sync"),
      { what: "the second automatic note", ...PATIENCE },
    );
    assert.equal(note.transcript, `USER: ${spoken}`);
    assert.ok(!note.qa, "no answered question in the second session");
    // A stop is not an interruption: the status stays clear.
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=listen-status]').dataset.alert"), "none");
    await eventually(async () => (await realtime.frames())[1]?.ended, { what: "the second link closed", ...PATIENCE });
  });
});
