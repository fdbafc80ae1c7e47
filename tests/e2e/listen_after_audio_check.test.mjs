// A user's first session, as a new user runs it: the listen page open, the
// audio check running while sound reaches the microphone, the microphone's
// status polled as the permission and listen views poll it, then Start and
// Stop, several times in one app. The app stays alive, every session gets
// the microphone's audio, and no audio start writes ALSA's or JACK's probing
// noise to standard error.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  eventually,
  invokeOk,
  invokeRaw,
  inPage,
  openListenPage,
  startApp,
  startFakeBackend,
  startFakeRealtime,
  startPulseServer,
  tempHome,
} from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const TOKEN = "tok-e2e-after-check";
const APPEND = "input_audio_buffer.append";
const ROUNDS = 4;
// What the probing of ALSA's plugins and JACK's client library print by themselves.
const PROBE_NOISE = /ALSA lib |Cannot open device \/dev\/dsp|jack server is not running|Cannot connect to server|JackShmReadWritePtr/;

describe("a session started right after the audio check", () => {
  const home = tempHome("kiru-e2e-after-check-");
  let pulse;
  let backend;
  let realtime;
  let app;
  let stderr = () => "";

  before(async () => {
    pulse = await startPulseServer();
    // Speech stands in as a tone on the "mic" sink, whose monitor is the default source.
    pulse.playTone("mic", 440, 0.3);
    backend = await startFakeBackend(
      [
        { method: "GET", path: "/api/auth/get-session", body: { user: { id: "user-1", email: "check@example.com" } } },
        { method: "POST", path: "/api/ai/openai/realtime-session", body: { client_secret: { value: "sec-e2e" } } },
      ],
      home,
    );
    realtime = await startFakeRealtime({ on_connect: [{ type: "session.created", session: {} }], on_event: {} }, home);
    app = await startApp({
      home,
      env: { ...pulse.env, KIRU_API_URL_DEV: backend.base, KIRU_REALTIME_URL_DEV: realtime.origin, KIRU_DEV_AUTH_TOKEN: TOKEN },
    });
    stderr = () => app.stderr();
    await openListenPage(app.driver, PATIENCE);
  });
  after(async () => {
    await app?.stop();
    realtime?.stop();
    backend?.stop();
    await pulse?.stop();
  });

  it("checks the audio, polls the microphone, starts and stops, again and again", async () => {
    const { driver } = app;
    // The views' polling, faster than theirs so it overlaps every step below.
    const polling = await inPage(driver, () => {
      window.__micPolls = { answers: {}, errors: [] };
      window.__micPoller = setInterval(() => {
        window.__KIRU_IPC__.invoke("get_microphone_status").then(
          (status) => (window.__micPolls.answers[status] = (window.__micPolls.answers[status] ?? 0) + 1),
          (e) => window.__micPolls.errors.push(String(e)),
        );
      }, 50);
    });
    assert.equal(polling.ok, true, polling.error);

    for (let round = 0; round < ROUNDS; round++) {
      const id = `check-${round}`;
      assert.deepEqual(await invokeRaw(driver, "start_audio_check", { id, source: "mic" }), { ok: true, value: null });
      await eventually(
        async () => {
          const s = await invokeRaw(driver, "audio_check_status", { id });
          return s.ok && s.value.detected;
        },
        { what: `round ${round}: the check hearing the microphone`, ...PATIENCE },
      );
      // Start stops the running check itself, as the listen view's Start does.
      await invokeOk(driver, "start_realtime_session", { token: TOKEN, audioSource: "mic" });
      await eventually(
        async () => {
          const connection = (await realtime.frames({ exclude: [APPEND] }))[round];
          return (connection?.excluded[APPEND] ?? 0) > 0;
        },
        { what: `round ${round}: the session's microphone audio`, ...PATIENCE },
      );
      assert.equal(await invokeOk(driver, "get_microphone_status"), "granted");
      await invokeOk(driver, "stop_realtime_session");
    }

    const polls = await inPage(driver, () => {
      clearInterval(window.__micPoller);
      return window.__micPolls;
    });
    assert.deepEqual(polls.value.errors, []);
    assert.ok(polls.value.answers.granted > ROUNDS, JSON.stringify(polls.value.answers));
    assert.equal((await invokeOk(driver, "get_version")).length > 0, true, "the app still answers");
  });

  it("writes none of the audio layers' probing noise to standard error", () => {
    const noise = stderr().split("\n").filter((line) => PROBE_NOISE.test(line));
    assert.deepEqual(noise.slice(0, 5), [], `${noise.length} lines of probing noise`);
  });
});
