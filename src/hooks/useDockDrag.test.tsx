import { cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { useDockDrag } from "./useDockDrag";

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.unstubAllGlobals();
});

const runFrames = () => {
  const pending = frames;
  frames = [];
  for (const f of pending) f(0);
};

function Page({ type = "listen" as "listen" | null }) {
  const [dragging, setDragging] = useState(false);
  useDockDrag(type, dragging, setDragging);
  return (
    <div className="draggable-area" data-testid="bar" data-dragging={String(dragging)}>
      <span data-testid="title">Listen</span>
      <button type="button" className="no-drag" data-testid="button">
        x
      </button>
    </div>
  );
}

describe("useDockDrag", () => {
  it("sends the newest of many moves once per frame, in physical pixels, and ends on release", () => {
    vi.stubGlobal("devicePixelRatio", 2);
    const ipc = installFakeIpc();
    const view = render(<Page />);
    fireEvent.mouseDown(view.getByTestId("title"), { button: 0, screenX: 100, screenY: 50 });
    expect(ipc.callsOf("dock_drag_start")).toEqual([{ window: "listen", mouseX: 200, mouseY: 100 }]);
    for (let i = 1; i <= 10; i += 1) fireEvent.mouseMove(window, { screenX: 100 + i, screenY: 50 });
    runFrames();
    expect(ipc.callsOf("dock_drag_move")).toEqual([{ window: "listen", mouseX: 220, mouseY: 100 }]);
    fireEvent.mouseMove(window, { screenX: 300, screenY: 60 });
    fireEvent.mouseUp(window);
    runFrames();
    expect(ipc.callsOf("dock_drag_move")).toHaveLength(1);
    expect(ipc.callsOf("dock_drag_end")).toEqual([{ window: "listen" }]);
    expect(view.getByTestId("bar").dataset.dragging).toBe("false");
  });

  it.each([
    ["a no-drag element inside the area", "button", 0],
    ["the secondary button", "title", 2],
  ])("a press on %s starts nothing", (_name, testId, button) => {
    const ipc = installFakeIpc();
    const view = render(<Page />);
    fireEvent.mouseDown(view.getByTestId(testId), { button, screenX: 1, screenY: 1 });
    fireEvent.mouseMove(window, { screenX: 5, screenY: 5 });
    fireEvent.mouseUp(window);
    runFrames();
    expect(ipc.invoke).not.toHaveBeenCalled();
  });

  it("installs nothing for windows that do not dock", () => {
    const ipc = installFakeIpc();
    const view = render(<Page type={null} />);
    fireEvent.mouseDown(view.getByTestId("title"), { button: 0 });
    expect(ipc.invoke).not.toHaveBeenCalled();
  });
});
