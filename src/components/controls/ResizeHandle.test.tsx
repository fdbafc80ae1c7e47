import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAppLogger } from "../../lib/logger";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { ResizeHandle, type ResizeHandleProps } from "./ResizeHandle";

let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
beforeEach(() => {
  frames = new Map();
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => {
    frames.set(nextFrame, cb);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  vi.spyOn(console, "error").mockImplementation(() => {});
  getAppLogger().clearLogs();
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Lets the bridge's promise chains finish. */
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const runFrames = async () => {
  const pending = [...frames.values()];
  frames.clear();
  act(() => pending.forEach((frame) => frame(0)));
  await settle();
};

/** A 400 × 300 window (800 × 600 physical at scale 2) with the handle in it; sizes come back logical. */
function setup(props: Partial<ResizeHandleProps> = {}, { failSize = false } = {}) {
  const ipc = installFakeIpc((cmd) => {
    if (cmd === "plugin:window|inner_size") {
      if (failSize) throw new Error("window gone");
      return { width: 800, height: 600 };
    }
    if (cmd === "plugin:window|scale_factor") return 2;
    return null;
  });
  const onResizeStart = vi.fn();
  const bounds = { minWidth: 300, maxWidth: 600, minHeight: 200, maxHeight: 500 };
  const view = render(<ResizeHandle {...bounds} onResizeStart={onResizeStart} {...props} />);
  const handle = view.getByTestId("resize-handle");
  const sizes = () =>
    ipc.callsOf("plugin:window|set_size").map((args) => {
      const { width, height } = (args as { value: { Physical: { width: number; height: number } } }).value.Physical;
      return [width / 2, height / 2];
    });
  const press = async (screenX = 1000, screenY = 500) => {
    fireEvent.mouseDown(handle, { screenX, screenY });
    await settle();
  };
  const move = (screenX: number, screenY: number) => fireEvent.mouseMove(window, { screenX, screenY });
  return { ipc, view, handle, onResizeStart, sizes, press, move, bounds };
}

describe("ResizeHandle", () => {
  it.each([
    // pointer moved by, onResizeStart called
    [[2, 0], false],
    [[2, 2], false],
    [[3, 0], true],
    [[0, -3], true],
    [[-2, 3], true],
  ])("a drag by %j resizes the window from the first frame; onResizeStart called: %s", async ([dx, dy], starts) => {
    const page = setup();
    await page.press();
    page.move(1000 + dx, 500 + dy);
    await runFrames();
    expect(page.sizes()).toEqual([[400 + dx, 300 + dy]]);
    expect(page.onResizeStart).toHaveBeenCalledTimes(starts ? 1 : 0);
  });

  it("calls onResizeStart once per drag, once the pointer passes 3 pixels", async () => {
    const page = setup();
    await page.press();
    for (const x of [1001, 1002, 1003, 1010, 1050]) {
      page.move(x, 500);
      await runFrames();
    }
    expect(page.onResizeStart).toHaveBeenCalledTimes(1);
    fireEvent.mouseUp(window);

    await page.press(1050, 500);
    page.move(1052, 500);
    await runFrames();
    expect(page.onResizeStart).toHaveBeenCalledTimes(1);
    page.move(1054, 500);
    await runFrames();
    expect(page.onResizeStart).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["beyond maxWidth and maxHeight", [500, 400], [600, 500]],
    ["below minWidth and minHeight", [-300, -250], [300, 200]],
    ["beyond maxWidth only", [1000, -50], [600, 250]],
  ])("a drag %s keeps the size within the bounds", async (_name, [dx, dy], expected) => {
    const page = setup();
    await page.press();
    page.move(1000 + dx, 500 + dy);
    await runFrames();
    expect(page.sizes()).toEqual([expected]);
  });

  it("resizes once per animation frame, to the newest position", async () => {
    const page = setup();
    await page.press();
    for (let i = 1; i <= 10; i += 1) page.move(1000 + i * 5, 500 + i);
    expect(frames.size).toBe(1);
    await runFrames();
    expect(page.sizes()).toEqual([[450, 310]]);
  });

  it("releasing the mouse drops the pending frame and ends the drag", async () => {
    const page = setup();
    await page.press();
    page.move(1020, 520);
    fireEvent.mouseUp(window);
    await runFrames();
    page.move(1040, 540);
    await runFrames();
    expect(page.sizes()).toEqual([]);
    expect(page.onResizeStart).not.toHaveBeenCalled();
  });

  it("follows nothing before a press, nor when the window size cannot be read", async () => {
    const page = setup({}, { failSize: true });
    page.move(1020, 520);
    await runFrames();
    expect(fireEvent.mouseDown(page.handle, { screenX: 1000, screenY: 500 })).toBe(false);
    await settle();
    page.move(1020, 520);
    await runFrames();
    expect(page.sizes()).toEqual([]);
    expect(getAppLogger().getRecentLogs()).toMatchObject([
      { message: "❌ Failed to start manual resize:", error: { message: "window gone" } },
    ]);
  });

  it("applies new bounds to a drag in progress, and stops following on unmount", async () => {
    const page = setup();
    await page.press();
    page.move(1300, 500);
    page.view.rerender(<ResizeHandle {...page.bounds} maxWidth={500} onResizeStart={page.onResizeStart} />);
    expect(frames.size).toBe(0);
    page.move(1300, 500);
    await runFrames();
    expect(page.sizes()).toEqual([[500, 300]]);

    page.move(1310, 500);
    page.view.unmount();
    expect(frames.size).toBe(0);
    page.move(1320, 500);
    await runFrames();
    expect(page.sizes()).toHaveLength(1);
  });

  it("is a no-drag grip that lights up under the pointer", () => {
    const page = setup();
    const arc = page.handle.querySelector("path")!;
    expect(page.handle.classList.contains("no-drag")).toBe(true);
    expect(page.handle.title).toBe("Redimensionner");
    expect(arc.getAttribute("stroke-opacity")).toBe("0.15");
    fireEvent.mouseEnter(page.handle);
    expect(arc.getAttribute("stroke-opacity")).toBe("0.7");
    fireEvent.mouseLeave(page.handle);
    expect(arc.getAttribute("stroke-opacity")).toBe("0.15");
  });
});
