import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { DEFAULT_UI_SETTINGS, useSettingsStore, type UiSettings } from "../stores/settingsStore";
import { ToastProvider, useToast, useToastHelpers, type ToastContextValue } from "./ToastContext";

let toasts: ToastContextValue;
let helpers: ReturnType<typeof useToastHelpers>;

function Probe() {
  toasts = useToast();
  helpers = useToastHelpers();
  return null;
}

async function mountWith(settings: Partial<UiSettings>, hasNotch: boolean) {
  useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS, ...settings } });
  const ipc = installFakeIpc((cmd) => (cmd === "has_notch" ? hasNotch : null));
  render(
    <ToastProvider>
      <Probe />
    </ToastProvider>,
  );
  // Let the notch question be answered.
  await act(async () => {});
  return ipc;
}

const shownMessages = () => screen.queryAllByRole("status").map((el) => el.textContent);

async function flush() {
  await act(async () => {});
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS } });
  vi.useRealTimers();
});

describe("ToastProvider", () => {
  it("keeps the five newest, newest first in the list (drawn at the bottom)", async () => {
    await mountWith({}, false);
    act(() => {
      for (let i = 1; i <= 6; i += 1) helpers.info(`t${i}`);
    });
    expect(shownMessages()).toEqual(["t6", "t5", "t4", "t3", "t2"]);
  });

  it("removes a toast 300 ms after its duration, 4,000 ms unless given", async () => {
    await mountWith({}, false);
    act(() => helpers.success("saved"));
    act(() => {
      vi.advanceTimersByTime(3999);
    });
    expect(shownMessages()).toEqual(["saved"]);
    // Leaving starts at 4,000 ms and takes 300 ms.
    act(() => {
      vi.advanceTimersByTime(1);
    });
    act(() => {
      vi.advanceTimersByTime(299);
    });
    expect(shownMessages()).toEqual(["saved"]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(shownMessages()).toEqual([]);

    act(() => toasts.showToast("longer", "info", 6000));
    act(() => {
      vi.advanceTimersByTime(5999);
    });
    expect(shownMessages()).toEqual(["longer"]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    act(() => {
      vi.advanceTimersByTime(300);
    });
    expect(shownMessages()).toEqual([]);
  });

  it("shows nothing anywhere with notifications switched off", async () => {
    const ipc = await mountWith({ enableNotifications: false }, true);
    act(() => helpers.error("nope"));
    await flush();
    expect(shownMessages()).toEqual([]);
    expect(ipc.callsOf("show_notch_notification")).toEqual([]);
  });

  it.each([
    [true, "notch", false, true],
    [true, "inApp", true, false],
    [true, "both", true, true],
    [false, "notch", true, false],
    [false, "both", true, false],
  ] as const)("notch %s, mode %s: in-app %s, notch strip %s", async (hasNotch, mode, inApp, notch) => {
    const ipc = await mountWith({ notchNotificationMode: mode }, hasNotch);
    act(() => helpers.warning("heads up", 2500, { label: "Undo", onClick: () => {} }));
    await flush();
    expect(shownMessages().length).toBe(inApp ? 1 : 0);
    expect(ipc.callsOf("show_notch_notification")).toEqual(
      notch ? [{ message: "heads up", notifType: "warning", durationMs: 2500 }] : [],
    );
  });

  it("still shows the in-app toast when the notch strip fails", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "has_notch") return true;
      if (cmd === "show_notch_notification") throw "notch window not available";
      return null;
    });
    useSettingsStore.setState({ settings: { ...DEFAULT_UI_SETTINGS, notchNotificationMode: "both" } });
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    await flush();
    act(() => helpers.info("still here"));
    await flush();
    expect(ipc.callsOf("show_notch_notification")).toHaveLength(1);
    expect(shownMessages()).toEqual(["still here"]);
  });

  it("runs a toast's action and removes the toast 300 ms later", async () => {
    await mountWith({}, false);
    const onClick = vi.fn();
    act(() => toasts.showToast("Note deleted", "info", 9000, { label: "Undo", onClick }));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(onClick).toHaveBeenCalledTimes(1);
    act(() => {
      vi.advanceTimersByTime(299);
    });
    expect(shownMessages()).toHaveLength(1);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(shownMessages()).toEqual([]);
  });

  it("labels the close button from the common texts and closes on it", async () => {
    await mountWith({ appLanguage: "fr" }, false);
    act(() => helpers.info("bye"));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    act(() => {
      vi.advanceTimersByTime(300);
    });
    expect(shownMessages()).toEqual([]);
  });
});

describe("useToast", () => {
  it("refuses to work outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useToast must be used within a ToastProvider");
    vi.restoreAllMocks();
  });
});
