import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../contexts/ToastContext";
import { loadEnglishTexts } from "../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { WINDOW_OPENED_CALL } from "../../lib/api/windowApi";
import { UpdateWindowRoute } from "../common/auth/UpdateWindowRoute";
import { UpdateComponent } from "./UpdateComponent";

beforeAll(loadEnglishTexts);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function mount() {
  const onDecision = vi.fn();
  const onUpdateSkipped = vi.fn();
  render(
    <ToastProvider>
      <UpdateComponent onDecision={onDecision} onUpdateSkipped={onUpdateSkipped} />
    </ToastProvider>,
  );
  return { onDecision, onUpdateSkipped };
}

const FOUND = { available: true, version: "2.0.0", body: "Faster start" };

describe("the update check", () => {
  it.each<[string, () => unknown, boolean]>([
    ["a newer version", () => FOUND, true],
    ["available with no version", () => ({ available: true, version: null, body: null }), false],
    ["available with an empty version", () => ({ available: true, version: "", body: null }), false],
    ["nothing newer", () => ({ available: false, version: null, body: null }), false],
    ["a failing check", () => Promise.reject(new Error("Could not fetch a valid release JSON from the remote")), false],
  ])("%s", async (_name, answer, found) => {
    installFakeIpc((cmd) => (cmd === "check_for_update" ? answer() : null));
    const { onDecision, onUpdateSkipped } = mount();
    await wait(0);
    expect(onDecision.mock.calls).toEqual([[found]]);
    expect(onUpdateSkipped).toHaveBeenCalledTimes(found ? 0 : 1);
    expect(screen.queryByTestId("update-prompt") !== null).toBe(found);
  });

  it("a check longer than 7 s counts as no update; its later answer is ignored", async () => {
    let answer: (v: unknown) => void = () => {};
    installFakeIpc((cmd) => (cmd === "check_for_update" ? new Promise((resolve) => (answer = resolve)) : null));
    const { onDecision, onUpdateSkipped } = mount();
    await wait(6_999);
    expect(onDecision).not.toHaveBeenCalled();
    await wait(1);
    expect(onDecision.mock.calls).toEqual([[false]]);
    expect(onUpdateSkipped).toHaveBeenCalledTimes(1);
    answer(FOUND);
    await wait(0);
    expect(onDecision).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId("update-prompt")).toBeNull();
  });
});

describe("installing", () => {
  function installing(install: () => unknown) {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "check_for_update") return FOUND;
      if (cmd === "install_update") return install();
      return null;
    });
    mount();
    return ipc;
  }

  it("progress before the button is pressed moves nothing; after it, the bar follows, then holds at 100 while installing", async () => {
    const ipc = installing(() => new Promise(() => {}));
    await wait(0);
    expect(screen.getByText("What's New")).toBeTruthy();
    await act(async () => void (await ipc.emit("update:progress", { percent: 40 })));
    expect(screen.queryByTestId("update-progress")).toBeNull();
    const button = screen.getByRole("button", { name: "Download update" });
    fireEvent.click(button);
    fireEvent.click(button);
    await wait(0);
    expect(ipc.callsOf("install_update")).toHaveLength(1); // two quick presses, one installation
    await act(async () => void (await ipc.emit("update:progress", { percent: 62.6 })));
    expect(screen.getByTestId("update-description").textContent).toBe("Downloading... 63%");
    expect(screen.queryByText("What's New")).toBeNull();
    expect(screen.queryByTestId("update-restart-notice")).toBeNull();
    await act(async () => void (await ipc.emit("update:progress", { percent: 140 })));
    expect(screen.getByTestId("update-progress").textContent).toContain("100%");
    await act(async () => void (await ipc.emit("update:ready", null)));
    expect(screen.getByTestId("update-description").textContent).toBe("Download complete. Installing the update; Kiru will restart automatically.");
    expect(screen.getByTestId("update-progress").textContent).toContain("100%");
    expect((screen.getByRole("button", { name: /Installing/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["I/O error: No space left on device", "Not enough disk space to install the update. Free up some space and try again."],
    ["I/O ERROR: NO SPACE LEFT ON DEVICE (os error 28)", "Not enough disk space to install the update. Free up some space and try again."],
    ["There is not enough space on the disk.", "Not enough disk space to install the update. Free up some space and try again."],
    ["The signature verification failed", "The update failed. Please try again."],
  ])("a failure %j shows its line under the card and as a toast; the button works again", async (text, line) => {
    let attempts = 0;
    const ipc = installing(() => {
      attempts += 1;
      return Promise.reject(new Error(text));
    });
    await wait(0);
    fireEvent.click(screen.getByRole("button", { name: "Download update" }));
    await wait(0);
    expect(screen.getAllByText(line)).toHaveLength(2); // the alert line and the toast
    fireEvent.click(screen.getByRole("button", { name: "Download update" }));
    await wait(0);
    expect(attempts).toBe(2);
    expect(ipc.callsOf("install_update")).toHaveLength(2);
  });
});

describe("UpdateWindowRoute", () => {
  it.each([
    [FOUND, ["update:found"], 1],
    [{ available: false, version: null, body: null }, ["update:onboarding-complete"], 0],
  ])("announces its decision (%#)", async (answer, events, shows) => {
    const ipc = installFakeIpc((cmd) => (cmd === "check_for_update" ? answer : null));
    render(
      <ToastProvider>
        <UpdateWindowRoute />
      </ToastProvider>,
    );
    await wait(0);
    expect(ipc.emit.mock.calls.map(([event]) => event)).toEqual(events);
    expect(ipc.callsOf("show_update_window")).toHaveLength(shows);
  });

  it("a window built ahead checks nothing, and shows nothing, until it is opened", async () => {
    let open: (v: unknown) => void = () => {};
    const ipc = installFakeIpc((cmd) => {
      if (cmd === WINDOW_OPENED_CALL) return new Promise((resolve) => (open = resolve));
      return cmd === "check_for_update" ? FOUND : null;
    });
    render(
      <ToastProvider>
        <UpdateWindowRoute />
      </ToastProvider>,
    );
    await wait(10_000);
    expect(ipc.callsOf("check_for_update")).toHaveLength(0);
    expect(ipc.emit).not.toHaveBeenCalled();
    expect(ipc.callsOf("show_update_window")).toHaveLength(0);
    open(null);
    await wait(0);
    expect(ipc.callsOf("check_for_update")).toHaveLength(1);
    expect(ipc.emit.mock.calls.map(([event]) => event)).toEqual(["update:found"]);
  });
});
