import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import type { KiruIpc } from "./lib/ipc";

function fakeBridge(invoke: KiruIpc["invoke"]): KiruIpc {
  return {
    label: "main",
    invoke,
    listen: vi.fn(),
    emit: vi.fn(),
    emitTo: vi.fn(),
  };
}

describe("App", () => {
  afterEach(() => {
    cleanup();
    delete window.__KIRU_IPC__;
  });

  it("shows the version the native side answers", async () => {
    const invoke = vi.fn().mockResolvedValue("1.2.1");
    window.__KIRU_IPC__ = fakeBridge(invoke as KiruIpc["invoke"]);
    render(<App />);
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("v1.2.1"));
    expect(invoke).toHaveBeenCalledWith("get_version", undefined);
  });

  it("shows the rejection text when the call fails", async () => {
    window.__KIRU_IPC__ = fakeBridge(vi.fn().mockRejectedValue("Command get_version not found") as KiruIpc["invoke"]);
    render(<App />);
    await waitFor(() =>
      expect(screen.getByTestId("version").textContent).toBe("unavailable: Command get_version not found"),
    );
  });

  it("says so when the page runs without the native bridge", async () => {
    render(<App />);
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("unavailable: no native bridge"));
  });
});
