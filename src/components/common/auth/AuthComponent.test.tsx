import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { AuthComponent } from "./AuthComponent";

beforeAll(loadEnglishTexts);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const mainButton = () => screen.getAllByRole("button")[0] as HTMLButtonElement;

function setup(signIn: () => unknown = () => null) {
  return installFakeIpc((cmd) => {
    if (cmd === "get_auth_state") return { isAuthenticated: false, token: null };
    if (cmd === "sign_in") return signIn();
    return null;
  });
}

describe("AuthComponent", () => {
  it("two quick presses open the browser once; the retry link after 8 s, the button back after 30 s", async () => {
    const ipc = setup(() => new Promise(() => {}));
    render(<AuthComponent />);
    await tick();
    fireEvent.click(mainButton());
    fireEvent.click(mainButton());
    expect(ipc.callsOf("sign_in")).toHaveLength(1);
    expect(mainButton().textContent).toBe("Waiting for browser…");
    expect(mainButton().disabled).toBe(true);
    expect(screen.getByText("Finish signing in in your browser, then return to Kiru.")).toBeTruthy();
    await tick(7_999);
    expect(screen.queryByText("Try again")).toBeNull();
    await tick(1);
    expect(screen.getByText("Try again")).toBeTruthy();
    // The 10 s limit of the open: the view shows the failure and the button is usable again.
    await tick(2_000);
    expect(screen.getByRole("alert").textContent).toBe("Could not open the browser. Try again.");
    expect(mainButton().disabled).toBe(false);
  });

  it("a browser that opened: waiting ends after 30 s without an alert", async () => {
    setup();
    render(<AuthComponent />);
    await tick();
    fireEvent.click(mainButton());
    await tick(29_999);
    expect(mainButton().disabled).toBe(true);
    await tick(1);
    expect(mainButton().disabled).toBe(false);
    expect(mainButton().textContent).toBe("Sign in");
    expect(screen.queryByText("Try again")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed code exchange shows its text after the sign-in message", async () => {
    const ipc = setup();
    render(<AuthComponent />);
    await tick();
    await act(async () => void (await ipc.emit("auth:callback-error", "Token ou code manquant dans l'URL")));
    expect(screen.getByRole("alert").textContent).toBe("Could not confirm sign-in. Please try again. (Token ou code manquant dans l'URL)");
  });
});
