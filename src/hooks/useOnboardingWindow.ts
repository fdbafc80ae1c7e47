import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { settingsApi } from "../lib/api/settingsApi";
import { windowApi } from "../lib/api/windowApi";
import { currentWindow, listenEvent, type CurrentWindow, type Monitor, type PhysicalPosition, type PhysicalSize, type UnlistenFn } from "../lib/ipc";
import { logger } from "../lib/logger";
import { BAR_SHOWN_MARK, markStartup, queueTask } from "../lib/startupMarks";

// What the main window does around the onboarding flow: it covers its
// monitor for the tutorial, hides while a step window is open (opening and
// closing those), and shrinks to the bar when the flow is done: centred
// across its monitor near the top, where its panels have room below it.
// The update step is the flow's last, and the window is hidden through it:
// the window takes the bar's size and place then, and the page draws the bar
// out of sight, so the flow's end only has to show it.

/** The onboarding flow's steps, as the flow reports them to the window. */
export type OnboardingStep = "loading" | "tutorial" | "auth" | "permissions" | "update" | "done";

export const HUD_WIDTH = 420;
export const HUD_HEIGHT = 58;
/** Logical pixels between the top of the monitor's work area and the bar. */
export const BAR_TOP_MARGIN = 8;
export const MONITOR_RETRIES = 10;
export const MONITOR_RETRY_MS = 100;

type StepWindow = "auth" | "permissions" | "update";

const STEP_WINDOWS: Record<StepWindow, { open: () => Promise<void>; close: () => Promise<void> }> = {
  auth: { open: () => windowApi.openAuthWindow(), close: () => windowApi.closeAuthWindow() },
  permissions: { open: () => windowApi.openPermissionsWindow(), close: () => windowApi.closePermissionsWindow() },
  update: { open: () => windowApi.openUpdateWindow(), close: () => windowApi.closeUpdateWindow() },
};

function isStepWindow(step: OnboardingStep | null): step is StepWindow {
  return step === "auth" || step === "permissions" || step === "update";
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The bar's top-left in physical pixels: centred across the monitor's work
 * area (the screen without the desktop's panels), its top BAR_TOP_MARGIN
 * below the work area's top. A monitor without a work area uses its whole frame.
 */
export function barPosition(monitor: Monitor, barSize: PhysicalSize, scale: number): PhysicalPosition {
  const area = monitor.workArea ?? { position: monitor.position, size: monitor.size };
  return {
    x: Math.round(area.position.x + (area.size.width - barSize.width) / 2),
    y: Math.round(area.position.y + BAR_TOP_MARGIN * scale),
  };
}

/**
 * Puts the bar in its place on the monitor that holds it (the primary one
 * when none does); with no monitor known, the shell's centring does.
 */
async function placeBar(win: CurrentWindow, barSize: PhysicalSize, scale: number): Promise<void> {
  const monitor = (await win.currentMonitor()) ?? (await win.primaryMonitor());
  if (!monitor) return win.center();
  return win.setPosition(barPosition(monitor, barSize, scale));
}

/**
 * Whether the flow starts with the tutorial, the one step drawn in the main
 * window itself; a settings read that fails counts as yes.
 */
async function tutorialAhead(): Promise<boolean> {
  try {
    return (await settingsApi.getSettings())?.hasSeenTutorial !== true;
  } catch {
    return true;
  }
}

async function fillMonitor(win: CurrentWindow, monitor: Monitor): Promise<void> {
  await win.setSize({ width: monitor.size.width, height: monitor.size.height });
  await win.setPosition({ x: monitor.position.x, y: monitor.position.y });
}

interface BarPlace {
  size: PhysicalSize;
  scale: number;
}

/**
 * Gives the hidden main window the bar's size and place; null when the shell
 * could not. `hidden` says the window is hidden already.
 */
async function sizeAsBar(hidden: boolean): Promise<BarPlace | null> {
  try {
    const win = currentWindow();
    if (!hidden) await win.hide();
    const scale = await win.scaleFactor();
    const size = { width: Math.round(HUD_WIDTH * scale), height: Math.round(HUD_HEIGHT * scale) };
    await win.setSize(size);
    await placeBar(win, size, scale);
    logger.info("✅ Window resized to HUD size (420×58) and centered (hidden)");
    return { size, scale };
  } catch (error) {
    logger.error("❌ Failed to resize window before showing HUD:", { error: String(error) });
    return null;
  }
}

/**
 * Draws the bar now and shows the window in a task queued after that
 * drawing; settles once that showing has. The window is hidden at this point, and a hidden page gets no
 * animation frames (and may have its timers slowed), so neither a frame
 * nor a timer is waited for: the bar is committed to the page at once and
 * the engine paints it as the window maps.
 */
function drawThenShow(draw: () => void, show: () => Promise<void>): Promise<void> {
  flushSync(draw);
  return new Promise((resolve) => queueTask(() => void show().then(resolve)));
}

export interface OnboardingWindow {
  showHub: boolean;
  /** The flow is in its last step: the bar may be drawn, hidden, ahead of its showing. */
  drawHubAhead: boolean;
  onStepChange: (step: OnboardingStep) => void;
}


export function useOnboardingWindow(isMainWindow: boolean): OnboardingWindow {
  const [showHub, setShowHub] = useState(false);
  const [drawHubAhead, setDrawHubAhead] = useState(false);
  const step = useRef<OnboardingStep | null>(null);
  // The bar's size and place, once the hidden window has taken them.
  const barPlaced = useRef<BarPlace | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());

  // Window work runs one operation after another, in the order the steps came.
  const enqueue = useCallback((work: () => Promise<void>) => {
    queue.current = queue.current.then(work, work);
  }, []);

  useEffect(() => {
    if (!isMainWindow) return;
    let live = true;
    // A returning user's flow draws nothing in this window before the bar (its
    // steps have windows of their own), so it is not made monitor-sized for
    // them: the bar's web process kept compositing buffers of the size it was
    // drawn at (some 30 MB on a 3840×2160 monitor).
    const covers = tutorialAhead();
    void (async () => {
      try {
        const win = currentWindow();
        let monitor = await win.currentMonitor();
        for (let i = 0; !monitor && i < MONITOR_RETRIES && live; i += 1) {
          await sleep(MONITOR_RETRY_MS);
          monitor = await win.currentMonitor();
        }
        monitor ??= await win.primaryMonitor();
        // Read before the work is queued, so the steps' window work never waits on it.
        if (!(await covers)) {
          logger.info("⏭️ Skipping fullscreen resize — no tutorial ahead");
          return;
        }
        if (!live) return;
        // Queued with the steps' window work: a cover still under way when the
        // bar is sized and centred would otherwise land after it and undo it.
        enqueue(async () => {
          const reached = step.current;
          if (!live) return;
          if (reached !== null && reached !== "loading" && reached !== "tutorial") {
            logger.info(`⏭️ Skipping fullscreen resize — already past tutorial (step: ${reached})`);
            return;
          }
          if (!monitor) {
            logger.error("❌ No monitor found (currentMonitor/primaryMonitor both null)");
            return;
          }
          try {
            await fillMonitor(win, monitor);
            logger.info(`✅ Window resized to screen size (${monitor.size.width}×${monitor.size.height})`);
          } catch (error) {
            logger.error("❌ Failed to resize window to screen size:", { error: String(error) });
          }
        });
      } catch (error) {
        logger.error("❌ Failed to resize window to screen size:", { error: String(error) });
      }
    })();
    return () => {
      live = false;
    };
  }, [enqueue, isMainWindow]);

  const onStepChange = useCallback(
    (next: OnboardingStep) => {
      logger.info(`📍 LoadingScreen step: ${next}`);
      markStartup(`kiru:step:${next}`);
      const left = step.current;
      step.current = next;
      if (!isMainWindow) {
        if (next === "done") setShowHub(true);
        return;
      }
      const closeLeft =
        isStepWindow(left) && left !== next
          ? () => STEP_WINDOWS[left].close().catch((error: unknown) => logger.error(`❌ Failed to close ${left} window:`, { error: String(error) }))
          : null;
      // At the end the bar comes first: the step window left is hidden, and nothing of the bar waits on it.
      if (closeLeft && next !== "done") enqueue(closeLeft);
      if (isStepWindow(next) && left !== next) {
        enqueue(async () => {
          try {
            await currentWindow().hide();
            logger.info("✅ Hid main window for step-window family");
          } catch (error) {
            logger.error("❌ Failed to hide main window:", { error: String(error) });
          }
          try {
            await STEP_WINDOWS[next].open();
            logger.info(`✅ Opened ${next} window`);
          } catch (error) {
            logger.error(`❌ Failed to open ${next} window:`, { error: String(error) });
          }
        });
      }
      if (next === "update" && left !== next) {
        // After the update window's open, which the step waits on.
        enqueue(async () => {
          barPlaced.current = await sizeAsBar(true);
        });
        setDrawHubAhead(true);
      }
      if (next === "done") {
        enqueue(async () => {
          // Sized in the update step unless the flow got here otherwise.
          const placed = (left === "update" ? barPlaced.current : null) ?? (await sizeAsBar(false));
          barPlaced.current = null;
          await drawThenShow(
            () => setShowHub(true),
            () =>
              // Inside the promise: a page without its bridge throws here, and a task must not.
              Promise.resolve()
                .then(() => currentWindow().show())
                .then(
                  () => {
                    logger.info("✅ Window shown after HUB paint");
                    requestAnimationFrame(() => markStartup(BAR_SHOWN_MARK));
                    // A window manager may place a window anew when it maps it (openbox
                    // puts it in the corner): the bar's place is asked again, shown.
                    if (placed) return placeBar(currentWindow(), placed.size, placed.scale);
                  },
                  (error: unknown) => logger.error("❌ Failed to show window after HUB paint:", { error: String(error) }),
                )
                .catch((error: unknown) => logger.error("❌ Failed to place the bar after showing it:", { error: String(error) })),
          );
        });
        if (closeLeft) enqueue(closeLeft);
      }
    },
    [enqueue, isMainWindow],
  );

  // The tutorial again, or a sign-out: the flow starts afresh.
  useEffect(() => {
    if (!isMainWindow) return;
    let live = true;
    const stops: UnlistenFn[] = [];
    const keep = (stop: UnlistenFn) => (live ? stops.push(stop) : stop());
    const restart = () => {
      enqueue(async () => {
        try {
          const win = currentWindow();
          const monitor = (await win.currentMonitor()) ?? (await win.primaryMonitor());
          if (monitor) await fillMonitor(win, monitor);
        } catch (error) {
          logger.error("❌ Failed to resize window for tutorial restart:", { error: String(error) });
        }
        step.current = null;
        barPlaced.current = null;
        setShowHub(false);
        setDrawHubAhead(false);
      });
    };
    const signedOut = () => {
      step.current = null;
      barPlaced.current = null;
      setShowHub(false);
      setDrawHubAhead(false);
    };
    Promise.resolve()
      .then(() => listenEvent("tutorial:restart", restart))
      .then(keep, (error: unknown) => logger.error("❌ Failed to listen for tutorial:restart", { error: String(error) }));
    Promise.resolve()
      .then(() => listenEvent("auth:signed-out", signedOut))
      .then(keep, (error: unknown) => logger.error("❌ Failed to listen for auth:signed-out", { error: String(error) }));
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [enqueue, isMainWindow]);

  return { showHub, drawHubAhead, onStepChange };
}
