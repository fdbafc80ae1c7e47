// The audio check from a page of the real app, on a private PulseAudio
// server given to the app through PULSE_SERVER: tones played into the
// server's "mic" and "speakers" sinks are detected by the microphone and
// system checks; `quit` leaves no audiotee behind.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { descendantPids, eventually, invokeRaw, startApp, startPulseServer } from "./harness.mjs";

// The running program's name; "" once it is gone (a zombie counts as gone).
const commandOf = (pid) => {
  try {
    const [stat, comm] = execFileSync("ps", ["-o", "stat=,comm=", "-p", String(pid)], { encoding: "utf8" }).trim().split(/\s+/);
    return stat.startsWith("Z") ? "" : comm;
  } catch {
    return "";
  }
};

describe("audio check", () => {
  let pulse;
  let app;
  before(async () => {
    pulse = await startPulseServer();
    pulse.playTone("mic", 440, 0.4);
    pulse.playTone("speakers", 660, 0.4);
    app = await startApp({ env: pulse.env });
  });
  after(async () => {
    await app?.stop();
    await pulse?.stop();
  });

  for (const source of ["mic", "system"]) {
    it(`detects a tone from the ${source} source`, async () => {
      const id = `check-${source}`;
      assert.deepEqual(await invokeRaw(app.driver, "start_audio_check", { id, source }), { ok: true, value: null });
      // The ALSA route of the microphone starts late: wait for evidence.
      const status = await eventually(
        async () => {
          const s = await invokeRaw(app.driver, "audio_check_status", { id });
          return s.ok && s.value.detected && s.value.level > 0.2 ? s.value : null;
        },
        { timeoutMs: 30_000, what: `${source} tone detected` },
      );
      assert.equal(status.active, true);
      assert.equal(status.failed, false);
      assert.deepEqual(await invokeRaw(app.driver, "stop_audio_check", { id }), { ok: true, value: null });
      const stopped = await invokeRaw(app.driver, "audio_check_status", { id });
      assert.deepEqual(stopped.value, { active: false, received: true, detected: true, level: 0, failed: false });
    });
  }

  it("quit leaves no helper behind", async () => {
    assert.deepEqual(await invokeRaw(app.driver, "start_audio_check", { id: "last", source: "system" }), { ok: true, value: null });
    const helpers = await eventually(
      async () => {
        const found = descendantPids(app.webdriverPid).filter((pid) => commandOf(pid) === "audiotee");
        return found.length ? found : null;
      },
      { timeoutMs: 20_000, what: "audiotee running" },
    );
    // The call is never answered: the process ends.
    app.driver.executeScript(() => void window.__KIRU_IPC__.invoke("quit")).catch(() => {});
    await eventually(async () => helpers.every((pid) => commandOf(pid) === ""), { timeoutMs: 20_000, what: "audiotee gone" });
  });
});
