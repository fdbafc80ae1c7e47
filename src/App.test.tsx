import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { installFakeIpc, removeFakeIpc } from "./stores/testing/fakeIpc";

function answerVersion(version: () => unknown) {
  return installFakeIpc((cmd) => (cmd === "get_version" ? version() : null));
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
    await waitFor(() => expect(screen.getByTestId("version").textContent).toBe("unavailable: no native bridge"));
  });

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
