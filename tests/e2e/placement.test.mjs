// Where our windows land on a real X desktop, read from the X server: under
// openbox with a 40-pixel panel kept out of the work area (_NET_WORKAREA), the
// bar is centred across the work area just below its top, and the docked
// listen window and the settings overlay lie inside the work area and never
// over the bar, also while the bar sits where the row's arithmetic would push
// them off the screen, and follow it back; with no window manager the bar
// takes the same place. The pages draw an opaque background while no
// compositing manager runs, and their see-through one once xcompmgr runs.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { appWindowsByRole, eventually, invokeOk, startApp, startWindowManager, tempHome } from "./harness.mjs";

const PATIENCE = { timeoutMs: 30_000 };
const BAR = { width: 420, height: 58, topMargin: 8 };
const GAP = 10;

function geometry(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", String(id)], { encoding: "utf8" });
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), width: Number(g[1]), height: Number(g[2]) };
}

const mapped = (id) => /IsViewable/.test(execFileSync("xwininfo", ["-id", String(id)], { encoding: "utf8" }));

/** The current desktop's work area as the window manager publishes it; the whole screen without one. */
function workArea() {
  const m = /_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/.exec(execFileSync("xprop", ["-root", "_NET_WORKAREA"], { encoding: "utf8" }));
  if (m) return { x: Number(m[1]), y: Number(m[2]), width: Number(m[3]), height: Number(m[4]) };
  const [width, height] = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
  return { x: 0, y: 0, width, height };
}

const inside = (g, area) => g.x >= area.x && g.y >= area.y && g.x + g.width <= area.x + area.width && g.y + g.height <= area.y + area.height;
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Where the bar belongs: centred across the work area, 8 below its top (one pixel of slack for the half pixel). */
function barInPlace(bar, area) {
  return bar.width === BAR.width && bar.height === BAR.height && Math.abs(bar.x - (area.x + (area.width - BAR.width) / 2)) <= 1 && bar.y === area.y + BAR.topMargin;
}

/** A shown window of ours that a person can use: on the bar's work area, off the bar. */
function usable(id, barId, area) {
  const g = geometry(id);
  return mapped(id) && inside(g, area) && !overlaps(g, geometry(barId));
}

const describeWindows = (ids) => JSON.stringify({ area: workArea(), ...Object.fromEntries(ids.map(([name, id]) => [name, geometry(id)])) });

async function windowOf(role) {
  return eventually(() => appWindowsByRole().get(role), { ...PATIENCE, what: `the X window of ${role}` });
}

const moveBar = (driver, x, y) => invokeOk(driver, "plugin:window|set_position", { label: "main", value: { Physical: { x, y } } });

describe("placement under a window manager with a panel at the top", () => {
  let wm;
  let app;
  before(async () => {
    wm = await startWindowManager({ margins: { top: 40 } });
    app = await startApp({ home: tempHome("kiru-e2e-placement-") });
  });
  after(async () => {
    await app?.stop();
    await wm?.stop();
  });

  it("shows the bar centred just below the work area's top", async () => {
    const area = workArea();
    assert.deepEqual(area, { x: 0, y: 40, width: 1920, height: 1040 }, "openbox keeps the margin out of the work area");
    const bar = await windowOf("main");
    await eventually(() => barInPlace(geometry(bar), area), { ...PATIENCE, what: "the bar in its place" }).catch((error) => {
      throw new Error(`bar: ${describeWindows([["bar", bar]])}`, { cause: error });
    });
  });

  it("docks listen centred under the bar, and keeps it on the screen and off the bar wherever the bar goes", async () => {
    const { driver } = app;
    const area = workArea();
    const bar = await windowOf("main");
    await driver.findElement(By.css("button[aria-label=Listen]")).click();
    const listen = await windowOf("listen");
    const fail = (what) => (error) => {
      throw new Error(`${what}: ${describeWindows([["bar", bar], ["listen", listen]])}`, { cause: error });
    };
    // The row's own arithmetic: centred on the bar, 10 below it.
    await eventually(
      () => {
        const b = geometry(bar);
        const l = geometry(listen);
        return usable(listen, bar, area) && Math.abs(l.x + l.width / 2 - (b.x + b.width / 2)) <= 1 && l.y === b.y + b.height + GAP;
      },
      { ...PATIENCE, what: "listen docked under the bar" },
    ).catch(fail("under the bar"));

    // Near the bottom-left corner the row would start left of the screen and run off its
    // bottom: it moves in and, with no room below the bar, goes above it.
    await moveBar(driver, 20, 1080 - BAR.height - 20);
    await eventually(() => geometry(bar).x === 20 && usable(listen, bar, area) && geometry(listen).y + geometry(listen).height <= geometry(bar).y, {
      ...PATIENCE,
      what: "listen above the bar, on the screen",
    }).catch(fail("bar in the corner"));

    // Back at the top: the arithmetic again.
    await moveBar(driver, 750, area.y + BAR.topMargin);
    await eventually(
      () => {
        const l = geometry(listen);
        return usable(listen, bar, area) && l.x === 750 + BAR.width / 2 - l.width / 2 && l.y === area.y + BAR.topMargin + BAR.height + GAP;
      },
      { ...PATIENCE, what: "listen under the bar again" },
    ).catch(fail("bar back at the top"));
  });

  it("puts the settings overlay inside the work area and off the bar, following the bar", async () => {
    const { driver } = app;
    const area = workArea();
    const bar = await windowOf("main");
    // An overlay 900 wide under a bar at x 200 would start at x -40.
    await moveBar(driver, 200, area.y + BAR.topMargin);
    await eventually(() => geometry(bar).x === 200, { ...PATIENCE, what: "the bar at x 200" });
    await driver.findElement(By.css("button[aria-label=Settings]")).click();
    const panel = await windowOf("panel");
    const fail = (what) => (error) => {
      throw new Error(`${what}: ${describeWindows([["bar", bar], ["panel", panel]])}`, { cause: error });
    };
    await eventually(() => usable(panel, bar, area) && geometry(panel).x === area.x && geometry(panel).y === area.y + BAR.topMargin + BAR.height + GAP, {
      ...PATIENCE,
      what: "settings at the work area's left edge under the bar",
    }).catch(fail("bar at x 200"));
    assert.equal(mapped(appWindowsByRole().get("listen")), false, "the overlay takes listen's place");

    // Dragged to the bottom, the bar takes the overlay along above it.
    await moveBar(driver, 750, 1080 - BAR.height - 4);
    await eventually(() => usable(panel, bar, area) && geometry(panel).y + geometry(panel).height <= geometry(bar).y, {
      ...PATIENCE,
      what: "settings above the bar",
    }).catch(fail("bar at the bottom"));
    // Where it fits, the overlay's arithmetic holds: centred under the bar.
    await moveBar(driver, 750, area.y + BAR.topMargin);
    await eventually(() => usable(panel, bar, area) && geometry(panel).x === 750 + (BAR.width - 900) / 2, { ...PATIENCE, what: "settings centred under the bar" }).catch(
      fail("bar back at the top"),
    );
  });
});

const LANGUAGES = ["fr", "en", "es", "de", "it", "pt", "ja", "zh", "hi", "fa", "ar", "is"];

/**
 * How the bar lies in its page: the parts of it (cards, grab bar, buttons)
 * that reach outside the viewport, and its margins on each side.
 */
const barLayout = (driver) =>
  driver.executeScript(`
    const vw = window.innerWidth, vh = window.innerHeight;
    const bar = document.querySelector("[data-testid=hud-bar]");
    const parts = [bar, ...bar.querySelectorAll("[data-testid], button")];
    const outside = parts
      .filter((e) => { const r = e.getBoundingClientRect(); return r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5; })
      .map((e) => e.dataset.testid || e.getAttribute("aria-label"));
    const r = bar.getBoundingClientRect();
    return { vw, vh, outside, left: r.left, right: vw - r.right, top: r.top, bottom: vh - r.bottom, dir: document.documentElement.dir };
  `);

/** The bar fits its 420 × 58 viewport, centred, in every language and both themes. */
async function checkBarFits(driver) {
  // The entrance moves the bar's parts from below; the layout is read once it has played.
  await eventually(() => driver.executeScript(`return document.querySelector("[data-testid=hud-bar]")?.dataset.entering === "false"`), {
    ...PATIENCE,
    what: "the bar's entrance played",
  });
  for (const mode of ["light", "dark"]) {
    await driver.executeScript(`window.__KIRU_AUTOMATION__.theme.getState().setMode(arguments[0])`, mode);
    for (const language of LANGUAGES) {
      await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage(arguments[0])`, language);
      await eventually(() => driver.executeScript(`return document.documentElement.lang === arguments[0]`, language), { ...PATIENCE, what: `the bar in ${language}` });
      const layout = await barLayout(driver);
      const where = `${mode}, ${language}: ${JSON.stringify(layout)}`;
      assert.equal(layout.vw, BAR.width, where);
      assert.equal(layout.vh, BAR.height, where);
      assert.deepEqual(layout.outside, [], where);
      assert.ok(Math.abs(layout.left - layout.right) <= 1 && Math.abs(layout.top - layout.bottom) <= 1, `centred: ${where}`);
    }
  }
  await driver.executeScript(`window.__KIRU_AUTOMATION__.settings.getState().setAppLanguage("en")`);
  await driver.executeScript(`window.__KIRU_AUTOMATION__.theme.getState().setMode("light")`);
}

describe("placement with no window manager, and the pages' background with and without a compositor", () => {
  let app;
  let compositor;
  before(async () => {
    app = await startApp({ home: tempHome("kiru-e2e-placement-bare-") });
  });
  after(async () => {
    compositor?.kill();
    await app?.stop();
  });

  it("shows the bar centred near the top of the screen", async () => {
    const bar = await windowOf("main");
    await eventually(() => barInPlace(geometry(bar), workArea()), { ...PATIENCE, what: "the bar in its place" }).catch((error) => {
      throw new Error(`bar: ${describeWindows([["bar", bar]])}`, { cause: error });
    });
  });

  it("lays the bar out inside its window, centred, in every language and both themes", async () => {
    await checkBarFits(app.driver);
  });

  it("draws the theme's opaque background without a compositor and a clear one with xcompmgr", async () => {
    const { driver } = app;
    const page = () =>
      driver.executeScript(
        "return { composited: document.documentElement.dataset.composited ?? null, background: getComputedStyle(document.body).backgroundColor }",
      );
    const clear = (colour) => colour === "transparent" || /rgba\(.*,\s*0\)$/.test(colour);
    await eventually(async () => {
      const now = await page();
      return now.composited === "false" && !clear(now.background);
    }, { ...PATIENCE, what: "an opaque page without a compositor" });

    compositor = spawn("xcompmgr", [], { stdio: "ignore" });
    await eventually(async () => {
      const now = await page();
      return now.composited === "true" && clear(now.background);
    }, { ...PATIENCE, what: "a see-through page under xcompmgr" });

    compositor.kill();
    await new Promise((resolve) => compositor.once("exit", resolve));
    compositor = null;
    await eventually(async () => (await page()).composited === "false", { ...PATIENCE, what: "opaque again once xcompmgr ends" });
  });
});

// The interface at 200 %: GDK doubles every logical pixel, so the bar's
// window is 840 × 116 screen pixels and the page still 420 × 58.
describe("placement at an interface scale of 200 %", () => {
  let app;
  before(async () => {
    app = await startApp({ home: tempHome("kiru-e2e-placement-scale-"), env: { GDK_SCALE: "2" } });
  });
  after(async () => {
    await app?.stop();
  });

  it("shows the bar centred near the top, its page laid out for 420 × 58", async () => {
    const bar = await windowOf("main");
    const area = workArea();
    await eventually(
      () => {
        const g = geometry(bar);
        return g.width === 2 * BAR.width && g.height === 2 * BAR.height && g.x === (area.width - 2 * BAR.width) / 2 && g.y === 2 * BAR.topMargin;
      },
      { ...PATIENCE, what: "the bar in its place at scale 2" },
    ).catch((error) => {
      throw new Error(`bar: ${describeWindows([["bar", bar]])}`, { cause: error });
    });
    await checkBarFits(app.driver);
  });
});
