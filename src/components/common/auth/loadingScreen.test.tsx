import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { resetMicrophoneProbeForTests } from "../../../lib/api/permissionsApi";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { LoadingScreen, type OnboardingStep } from "./LoadingScreen";

// The tutorial's own chunk, as a marker.
vi.mock("../../Tutorial/Tutorial", () => ({ Tutorial: () => <div data-testid="tutorial" /> }));

beforeAll(loadEnglishTexts);
beforeEach(() => {
  localStorage.clear();
  resetMicrophoneProbeForTests();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const NATIVE_RECORD = {
  audioSource: "mic",
  qualityMode: "fast",
  alwaysOnTop: true,
  autoDeleteDays: 30,
  enableNotifications: true,
  hasSeenTutorial: true,
  shortcuts: { listen: "CommandOrControl+L" },
};

interface World {
  seen?: unknown;
  signedIn?: boolean;
  microphone?: string;
  settingsFail?: boolean;
}

function world(initial: World) {
  const w = { seen: true, signedIn: true, microphone: "granted", settingsFail: false, ...initial };
  const ipc = installFakeIpc((cmd) => {
    if (cmd === "get_settings") {
      if (w.settingsFail) throw new Error("store unreadable");
      return { ...NATIVE_RECORD, hasSeenTutorial: w.seen };
    }
    if (cmd === "get_auth_state") return { isAuthenticated: w.signedIn, token: w.signedIn ? "tok" : null };
    if (cmd === "get_permissions_status") return { screen: "granted", accessibility: "granted", platform: "linux" };
    if (cmd === "get_microphone_status") return w.microphone;
    return null;
  });
  const steps: OnboardingStep[] = [];
  render(<LoadingScreen onStepChange={(step) => steps.push(step)} />);
  return { w, ipc, steps };
}

describe("the first step", () => {
  it.each<[string, World, OnboardingStep]>([
    ["tutorial not seen", { seen: false }, "tutorial"],
    ["the setting absent counts as not seen", { seen: undefined }, "tutorial"],
    ["a truthy non-boolean is not seen either", { seen: "true" }, "tutorial"],
    ["seen, signed out", { signedIn: false }, "auth"],
    ["seen, signed in, no microphone grant", { microphone: "not-determined" }, "permissions"],
    ["seen, signed in, every grant", {}, "update"],
    ["the settings cannot be read", { settingsFail: true, signedIn: false, microphone: "denied" }, "update"],
  ])("%s", async (_name, initial, expected) => {
    const { steps } = world(initial);
    // The tutorial's chunk loads before its step is entered.
    await vi.waitFor(() => expect(steps).toEqual(["loading", expected]));
  });
});

describe("the steps after it", () => {
  it("the update step ends by itself 8 s later when no update was found", async () => {
    const { steps } = world({});
    await wait(0);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await wait(7_999);
    expect(steps.at(-1)).toBe("update");
    await wait(1);
    expect(steps).toEqual(["loading", "update", "done"]);
    expect(warn).toHaveBeenCalledWith("[LoadingScreen] ⏱️ Update check timed out, continuing to app");
  });

  it("a found update holds the step without a limit until the update window says it is done", async () => {
    const { steps, ipc } = world({});
    await wait(0);
    await act(async () => void (await ipc.emit("update:found")));
    await wait(60_000);
    expect(steps.at(-1)).toBe("update");
    await act(async () => void (await ipc.emit("update:onboarding-complete")));
    expect(steps.at(-1)).toBe("done");
  });

  it("permissions end only with their window's event; their polls run every 1.5 s meanwhile", async () => {
    const { steps, ipc } = world({ microphone: "denied" });
    await wait(0);
    expect(steps.at(-1)).toBe("permissions");
    const before = ipc.callsOf("get_microphone_status").length;
    await wait(1500 * 2);
    expect(ipc.callsOf("get_microphone_status").length).toBeGreaterThanOrEqual(before + 2);
    expect(steps.at(-1)).toBe("permissions");
    await act(async () => void (await ipc.emit("update:onboarding-complete"))); // not this step's event
    expect(steps.at(-1)).toBe("permissions");
    await act(async () => void (await ipc.emit("permissions:onboarding-complete")));
    expect(steps.at(-1)).toBe("update");
  });

  it("a sign-in seen while on the sign-in step moves on to the grants", async () => {
    const { steps, w } = world({ signedIn: false, microphone: "denied" });
    await wait(0);
    expect(steps.at(-1)).toBe("auth");
    w.signedIn = true;
    await wait(1000);
    expect(steps).toEqual(["loading", "auth", "permissions"]);
  });

  it("the update window's answer from an earlier step is not taken", async () => {
    const { steps, ipc } = world({ signedIn: false });
    await wait(0);
    await act(async () => void (await ipc.emit("update:onboarding-complete")));
    expect(steps).toEqual(["loading", "auth"]);
  });
});
