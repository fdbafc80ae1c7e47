import { currentWindow } from "./ipc";
import { logger } from "./logger";

// Resizing the page's own window. Jobs run one after another on one chain
// per page, and each waits until the window manager has applied the size, so
// a caller that reflows the dock afterwards sees the new width.

export const RESIZE_SETTLE_LIMIT_MS = 800;
export const RESIZE_SETTLE_POLL_MS = 16;

let queue: Promise<void> = Promise.resolve();

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function logicalSize(): Promise<{ width: number; height: number; scale: number }> {
  const win = currentWindow();
  const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
  const factor = scale > 0 ? scale : 1;
  return { width: size.width / factor, height: size.height / factor, scale: factor };
}

async function resizeJob(width: number | undefined, height: number | undefined): Promise<void> {
  try {
    const now = await logicalSize();
    const targetWidth = width ?? now.width;
    const targetHeight = height ?? now.height;
    await currentWindow().setSize({
      width: Math.round(targetWidth * now.scale),
      height: Math.round(targetHeight * now.scale),
    });
    const started = Date.now();
    for (;;) {
      const seen = await logicalSize();
      if (Math.abs(seen.width - targetWidth) <= 1 && Math.abs(seen.height - targetHeight) <= 1) return;
      if (Date.now() - started >= RESIZE_SETTLE_LIMIT_MS) {
        logger.error("❌ Window resize did not settle in time", { targetWidth, targetHeight });
        return;
      }
      await wait(RESIZE_SETTLE_POLL_MS);
    }
  } catch (error) {
    logger.error("❌ Failed to resize window:", {}, error);
  }
}

/** Never rejects; settles once the size is applied or the wait gave up. */
export function resizeWindow(width?: number, height?: number): Promise<void> {
  const job = queue.then(() => resizeJob(width, height));
  queue = job;
  return job;
}

export const resizeWindowHeight = (height: number) => resizeWindow(undefined, height);
export const resizeWindowWidth = (width: number) => resizeWindow(width, undefined);

/** At once, outside the queue: for a window following a resize grip. */
export async function liveResizeWindow(width: number, height: number): Promise<void> {
  try {
    const win = currentWindow();
    const scale = await win.scaleFactor();
    const factor = scale > 0 ? scale : 1;
    await win.setSize({ width: Math.round(width * factor), height: Math.round(height * factor) });
  } catch (error) {
    logger.error("❌ Failed to live-resize window:", {}, error);
  }
}
