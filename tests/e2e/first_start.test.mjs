// A first start in the real app: the tutorial over the whole monitor (dark
// while it runs, light again after), the permissions step while the sound
// server offers no microphone, the update step against a loopback address
// that notes each request and has no update to offer (asked only once that
// step has begun, though its window is built while the tutorial runs), and
// the main window ending as the bar, 420 × 58, centred near the top.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, describe, it } from "node:test";
import { appWindowsByRole, eventually, pulseFolder, saveScreenshot, startApp, startPulseServer, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };

function geometryOf(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", String(id)], { encoding: "utf8" });
  const pos = /Position: (-?\d+),(-?\d+)/.exec(out);
  const size = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(pos[1]), y: Number(pos[2]), width: Number(size[1]), height: Number(size[2]) };
}

const screenSize = () => {
  const [width, height] = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
  return { width, height };
};

/** A manifest address on loopback with nothing to offer (404), counting the requests it gets. */
async function updateAddress() {
  let asked = 0;
  const server = http.createServer((_req, res) => {
    asked += 1;
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/latest.json`, asked: () => asked, stop: () => server.close() };
}

/** What the tutorial shows right now: its slide and every mock-up's phase. */
const tutorialState = (driver) =>
  driver.executeScript(`const t = document.querySelector('[data-testid=tutorial]');
    if (!t) return null;
    return [t.dataset.step, ...Array.from(t.querySelectorAll('[data-phase]'), (e) => e.dataset.phase)].join('|');`);

/** Presses the button named `name` once it is there and enabled, then waits for the tutorial to move on. */
async function press(driver, name) {
  const before = await tutorialState(driver);
  await eventually(
    () =>
      driver.executeScript(
        `const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
         if (!b) return false;
         b.click();
         return true;`,
        name,
      ),
    { ...PATIENCE, what: `the button ${name}` },
  );
  if (name !== "Start now") await eventually(async () => (await tutorialState(driver)) !== before, { ...PATIENCE, what: `the tutorial to move on after ${name}` });
}

/**
 * The open coach card, once the slide stands still: whether it lies on screen
 * and clear of its anchor and of every block the drawing keeps clear (the
 * slide's subtitle, the transcript, the answer, the folders...).
 */
const coachOverlaps = (driver) =>
  driver.executeScript(`const card = document.querySelector('[data-testid=coach-card]');
    const anchor = document.querySelector('[data-coach-anchor]');
    if (!card || !anchor || card.getAnimations().some((a) => a.playState === 'running')) return null;
    const moving = Array.from(document.querySelectorAll('.kiru-slide-entrance')).some((b) => b.getAnimations().some((a) => a.playState === 'running'));
    if (moving) return null;
    const c = card.getBoundingClientRect();
    const hit = (r) => c.left < r.right - 0.5 && r.left < c.right - 0.5 && c.top < r.bottom - 0.5 && r.top < c.bottom - 0.5;
    const covered = [anchor, ...Array.from(document.querySelectorAll('[data-coach-keep]')).filter((e) => e !== anchor && !e.contains(anchor) && !anchor.contains(e))]
      .filter((e) => hit(e.getBoundingClientRect()))
      .map((e) => (e.dataset.coachAnchor ?? e.textContent).slice(0, 40));
    if (c.left < 0 || c.top < 0 || c.right > innerWidth || c.bottom > innerHeight) covered.push('off screen');
    return { phase: anchor.dataset.coachAnchor, covered };`);

async function expectCoachClear(driver) {
  const seen = await eventually(() => coachOverlaps(driver), { ...PATIENCE, what: "a coach card standing still" });
  assert.deepEqual(seen.covered, [], `the card of "${seen.phase}" covers ${seen.covered.join(", ")}`);
}

describe("a first start", () => {
  const cleanups = [];
  after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });

  it("tutorial, permissions without a microphone, update step, then the bar centred near the top", async () => {
    const home = tempHome("kiru-e2e-first-");
    const pulseDir = pulseFolder();
    const updates = await updateAddress();
    cleanups.push(() => updates.stop());
    // The server's socket and cookie are where the app looks, but no server runs yet.
    const app = await startApp({
      home,
      firstStart: true,
      env: {
        KIRU_DEV_AUTH_TOKEN: "e2e-first-start",
        KIRU_UPDATER_ENDPOINT_DEV: updates.url,
        PULSE_SERVER: `unix:${path.join(pulseDir, "native")}`,
        PULSE_COOKIE: path.join(pulseDir, "server-cookie"),
      },
    });
    cleanups.push(() => app.stop());
    const { driver } = app;

    // The tutorial covers the monitor, dark.
    await eventually(async () => (await tutorialState(driver)) !== null, { ...PATIENCE, what: "the tutorial" });
    const screen = screenSize();
    const main = await eventually(() => appWindowsByRole().get("main"), { ...PATIENCE, what: "the main X window" });
    await eventually(
      () => {
        const g = geometryOf(main);
        return g.width === screen.width && g.height === screen.height;
      },
      { ...PATIENCE, what: "the main window covering the monitor" },
    );
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__?.theme.getState().currentMode === 'dark'"), { ...PATIENCE, what: "the dark theme" });
    await saveScreenshot(driver, "first-start-tutorial-welcome.png");

    // The slide's one action has the focus: Enter presses it.
    await eventually(() => driver.executeScript("return document.activeElement?.textContent.trim() === 'Get started'"), { ...PATIENCE, what: "Get started focused" });
    await press(driver, "Get started");
    // The hand-written headings draw in the face shipped with the assets.
    await eventually(() => driver.executeScript("return document.fonts.check('36px Kalam') && Array.from(document.fonts).some((f) => f.family.replace(/\"/g, '') === 'Kalam' && f.status === 'loaded')"), {
      ...PATIENCE,
      what: "the Kalam face loaded for the heading",
    });
    // Every coach card stands beside what it points at, never over it or the text around it.
    const walk = async (nexts) => {
      for (let i = 0; i < nexts; i += 1) {
        await expectCoachClear(driver);
        await press(driver, "Next");
      }
      await expectCoachClear(driver);
      await press(driver, "Continue");
    };
    await walk(6);
    await saveScreenshot(driver, "first-start-tutorial-ask.png");
    await walk(4);
    await walk(2);
    await saveScreenshot(driver, "first-start-tutorial-ready.png");
    await press(driver, "Start now");
    await eventually(async () => (await tutorialState(driver)) === null, { ...PATIENCE, what: "the tutorial's end" });
    await eventually(() => driver.executeScript("return window.__KIRU_AUTOMATION__.theme.getState().currentMode === 'light'"), { ...PATIENCE, what: "the light theme again" });
    const settings = path.join(home, ".local/share/com.kiru.app/kiru-settings.json");
    await eventually(() => fs.existsSync(settings) && JSON.parse(fs.readFileSync(settings, "utf8")).settings?.hasSeenTutorial === true, {
      ...PATIENCE,
      what: "the tutorial stored as seen",
    });

    // No sound server: the permissions step waits in its own window.
    await eventually(() => appWindowsByRole().has("permissions"), { ...PATIENCE, what: "the permissions window" });
    // Neither the tutorial nor the permissions step looked for an update, nor showed its window.
    assert.equal(updates.asked(), 0);
    assert.equal(appWindowsByRole().has("update"), false);
    // The main page hears how each step window ends.
    await driver.executeScript(
      `window.__heard = [];
       for (const name of ["permissions:onboarding-complete", "update:onboarding-complete"]) window.__KIRU_IPC__.listen(name, (e) => window.__heard.push(e.event));`,
    );

    // A microphone appears: the step completes by itself and the update step follows, then the bar.
    const pulse = await startPulseServer({ dir: pulseDir });
    cleanups.push(() => pulse.stop());
    // The update step's window answers at once here (nothing listens at its address), so it is
    // known by the event it sends as it ends rather than seen.
    await eventually(async () => (await driver.executeScript("return window.__heard.length")) === 2, { ...PATIENCE, what: "both steps to end" });
    assert.deepEqual(await driver.executeScript("return window.__heard"), ["permissions:onboarding-complete", "update:onboarding-complete"]);
    assert.equal(updates.asked(), 1, "one check, in the update step");
    await eventually(
      async () => {
        const g = geometryOf(main);
        // No window manager, so the work area is the whole screen: centred across it, 8 below its top.
        return g.width === 420 && g.height === 58 && g.x === Math.round((screen.width - 420) / 2) && g.y === 8;
      },
      { timeoutMs: 60_000, what: "the main window as the bar, centred near the top" },
    );
    await eventually(() => driver.executeScript("return document.querySelector('[data-testid=tutorial]') === null && document.body.innerText !== ''"), {
      ...PATIENCE,
      what: "the bar drawn",
    });
    await saveScreenshot(driver, "first-start-bar.png");
  });
});
