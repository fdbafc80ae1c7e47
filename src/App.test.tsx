import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { installFakeIpc, removeFakeIpc } from "./stores/testing/fakeIpc";

/**
 * A returning user: tutorial seen, signed in, the microphone granted; the
 * update window, once asked for, reports its step finished.
 */
function answerVersion(version: () => unknown) {
  const ipc = installFakeIpc((cmd) => {
    if (cmd === "get_version") return version();
    if (cmd === "get_settings") return { hasSeenTutorial: true };
    if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
    if (cmd === "get_permissions_status") return { screen: "granted", accessibility: "granted", platform: "linux" };
    if (cmd === "get_microphone_status") return "granted";
    if (cmd === "open_update_window") setTimeout(() => void ipc.emit("update:onboarding-complete", null), 0);
    return null;
  });
  return ipc;
}

describe("App in the main window", () => {
  afterEach(() => {
    cleanup();
    removeFakeIpc();
    vi.restoreAllMocks();
  });

  it("goes through onboarding to the HUD bar with the native version", async () => {
    const ipc = answerVersion(() => "1.2.1");
    render(<App />);
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("v1.2.1"));
    expect(screen.getByTestId("app-root").dataset.loaded).toBe("true");
    expect(ipc.callsOf("get_version")).toHaveLength(1);
  });

  it("draws the bar hidden through the update step, with none of its effects started, and reveals it at the end", async () => {
    let finish = () => {};
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_version") return "1.2.1";
      if (cmd === "get_settings") return { hasSeenTutorial: true };
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      if (cmd === "get_permissions_status") return { screen: "granted", accessibility: "granted", platform: "linux" };
      if (cmd === "get_microphone_status") return "granted";
      if (cmd === "open_update_window") finish = () => void ipc.emit("update:onboarding-complete", null);
      return null;
    });
    render(<App />);
    const card = await screen.findByTestId("hud-main-card");
    await waitFor(() => expect(ipc.callsOf("open_update_window")).toHaveLength(1));
    expect(card.closest("[hidden], [style*='display: none']")).not.toBeNull();
    expect(ipc.callsOf("get_version")).toEqual([]);
    expect(ipc.callsOf("plugin:window|show")).toEqual([]);
    finish();
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("v1.2.1"));
    expect(screen.getByTestId("hud-main-card")).toBe(card);
    expect(card.closest("[hidden], [style*='display: none']")).toBeNull();
  });

  it("another window at the main route shows the bar at once and runs no onboarding step", async () => {
    const ipc = answerVersion(() => "1.2.1");
    Object.assign(window.__KIRU_IPC__ as object, { label: "automation-1" });
    render(<App />);
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("v1.2.1"));
    for (const cmd of ["get_settings", "open_update_window", "plugin:window|hide", "plugin:window|set_size"]) expect(ipc.callsOf(cmd)).toEqual([]);
  });

  it("shows the rejection text when the version call fails", async () => {
    answerVersion(() => {
      throw "Command get_version not found";
    });
    render(<App />);
    await waitFor(() =>
      expect(screen.getByTestId("version").textContent).toBe("unavailable: Command get_version not found"),
    );
  });

  it("says so when the page runs without the native bridge", async () => {
    // Every start-up step that needs the bridge logs its failure.
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    // Nothing answers the flow: the update step's guard lets the bar through.
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("unavailable: no native bridge"), { timeout: 15_000 });
  }, 20_000);

  it("cancels the web view's context menu anywhere in the page", async () => {
    answerVersion(() => "1.2.1");
    render(<App />);
    const target = await screen.findByTestId("version");
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    cleanup();
    const after = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });
});
