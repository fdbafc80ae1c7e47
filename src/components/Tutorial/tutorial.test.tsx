import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../i18n/testing";
import * as analytics from "../../lib/analytics";
import { resetMicrophoneProbeForTests } from "../../lib/api/permissionsApi";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { useThemeStore } from "../../stores/themeStore";
import { LoadingScreen, type OnboardingStep } from "../common/auth/LoadingScreen";
import { outlineFor } from "./HandDrawn";
import { GLYPHS, streamStep, useScrambledText, useStreamedText, WELCOME_LOGO_SWEEPS } from "./effects";
import { Tutorial } from "./Tutorial";

beforeAll(async () => {
  await loadEnglishTexts();
});
beforeEach(() => {
  localStorage.clear();
  resetMicrophoneProbeForTests();
  vi.useFakeTimers();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.reject(new Error("no sound here")));
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

/** Presses the one button each screen offers until the last slide's, and that too. */
async function clickThrough(): Promise<number> {
  let presses = 0;
  const press = async (name: string) => {
    fireEvent.click(screen.getByRole("button", { name }));
    presses += 1;
    await wait(0);
  };
  await press("Get started");
  for (let i = 0; i < 6; i += 1) await press("Next");
  await press("Continue"); // listen: 7 phases
  for (let i = 0; i < 4; i += 1) await press("Next");
  await press("Continue"); // ask: 5 phases
  for (let i = 0; i < 2; i += 1) await press("Next");
  await press("Continue"); // notes: 3 phases
  await press("Start now");
  await wait(2000); // the wipe
  return presses;
}

describe("Tutorial", () => {
  it("1 + 7 + 5 + 3 + 1 presses reach the end; five steps viewed; dark meanwhile, light again after", async () => {
    useThemeStore.getState().setMode("light");
    const track = vi.spyOn(analytics, "trackEvent");
    const onComplete = vi.fn();
    const view = render(<Tutorial isVisible onComplete={onComplete} onSkip={() => {}} />);
    expect(useThemeStore.getState().currentMode).toBe("dark");
    expect(document.body.style.overflow).toBe("hidden");
    expect(await clickThrough()).toBe(17);
    expect(onComplete).toHaveBeenCalledTimes(1);
    const viewed = track.mock.calls.filter(([name]) => name === "tutorial.step_viewed").map(([, p]) => p);
    expect(viewed).toEqual(["welcome", "listen", "ask-live", "notes", "ready"].map((stepId, stepIndex) => ({ stepId, stepIndex, totalSteps: 5 })));
    expect(track.mock.calls.filter(([name]) => name === "tutorial.completed")).toEqual([["tutorial.completed", { totalSteps: 5 }]]);
    view.unmount();
    expect(useThemeStore.getState().currentMode).toBe("light");
    expect(document.body.style.overflow).toBe("");
  });

  it("the welcome and last slides give their one action the focus, so Enter presses it", async () => {
    render(<Tutorial isVisible onComplete={() => {}} onSkip={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Get started" }));
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    await wait(0);
    // The coach cards leave the focus where it is.
    expect(screen.getByTestId("coach-card").contains(document.activeElement)).toBe(false);
    for (let i = 0; i < 15; i += 1) {
      fireEvent.click(screen.getAllByRole("button", { name: /^(Next|Continue)$/ })[0]);
      await wait(0);
    }
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Start now" }));
  });

  it("each mock-up walks its phases in order, one coach card at a time", async () => {
    render(<Tutorial isVisible onComplete={() => {}} onSkip={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    await wait(0);
    const seen: string[] = [];
    for (let i = 0; i < 7; i += 1) {
      seen.push(screen.getByTestId("listen-demo").dataset.phase ?? "");
      expect(screen.getAllByTestId("coach-card")).toHaveLength(1);
      fireEvent.click(screen.getByRole("button", { name: i === 6 ? "Continue" : "Next" }));
      await wait(0);
    }
    expect(seen).toEqual(["mode", "starting", "transcript", "answer", "ask", "stop", "tabs"]);
    expect(screen.getByTestId("ask-demo").dataset.phase).toBe("question");
  });

  it("the welcome slide comes to rest: its logo slides a bounded number of sweeps, and no timer is left once its intro has streamed", async () => {
    render(<Tutorial isVisible onComplete={() => {}} onSkip={() => {}} />);
    const logo = screen.getByRole("img", { name: "kiru logo" });
    expect(logo.style.getPropertyValue("--kiru-logo-slide-count")).toBe(`${WELCOME_LOGO_SWEEPS + 0.5}`);
    expect(WELCOME_LOGO_SWEEPS).toBeGreaterThan(0);
    await wait(10_000);
    expect(screen.getByTestId("tutorial-intro").textContent).not.toContain("▋");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a coach card opened while its slide comes in stops asking for frames once the slide stands", async () => {
    // The engine's view of the entrance: running until its end event, which jsdom never sends by itself.
    let entering = true;
    const getAnimations = vi.fn(() => (entering ? [{ playState: "running" }] : [])) as unknown as Element["getAnimations"];
    Element.prototype.getAnimations = getAnimations;
    try {
      render(<Tutorial isVisible onComplete={() => {}} onSkip={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: "Get started" }));
      await wait(100);
      expect(screen.getByTestId("coach-card")).toBeTruthy();
      entering = false;
      for (const block of document.querySelectorAll(".kiru-slide-entrance")) fireEvent.animationEnd(block);
      await wait(1000);
      const frames = vi.spyOn(window, "requestAnimationFrame");
      await wait(1000);
      expect(frames).not.toHaveBeenCalled();
      expect(screen.getByTestId("coach-card")).toBeTruthy();
    } finally {
      delete (Element.prototype as Partial<Element>).getAnimations;
    }
  });

  it.each([
    ["a text shorter than the divisor", "Short answer", 60],
    ["a long text", "x".repeat(1234), 60],
    ["the transcript's divisor", "Let's do some coding", 40],
  ])("a streamed demo text ends exactly on its last character (%s)", async (_name, text, divisor) => {
    const step = streamStep(text.length, divisor);
    expect(step).toBeGreaterThanOrEqual(1);
    const { result } = renderHook(() => useStreamedText(text, 20, step));
    expect(result.current.shown).toBe("");
    await wait(20 * Math.ceil(text.length / step));
    expect(result.current).toEqual({ shown: text, streaming: false });
  });

  it("a new label is scrambled (spaces kept) for 0.6 s; the first one stands as it is", async () => {
    const { result, rerender } = renderHook(({ label }) => useScrambledText(label), { initialProps: { label: "Get started" } });
    expect(result.current).toBe("Get started");
    rerender({ label: "Commencer maintenant" });
    await wait(100);
    const midway = result.current;
    expect(Array.from(midway)).toHaveLength("Commencer maintenant".length);
    expect(midway[9]).toBe(" ");
    expect(Array.from(midway).every((c, i) => c === "Commencer maintenant"[i] || GLYPHS.includes(c))).toBe(true);
    await wait(600);
    expect(result.current).toBe("Commencer maintenant");
  });

  it.each([
    [0, 1],
    [4, 2], // the first outline twice
    [7, 1],
    [-3, 2], // taken modulo 7, as the fifth
  ])("button frame variant %i draws %i path(s)", (variant, paths) => {
    expect(outlineFor(variant)).toHaveLength(paths);
  });
});

describe("the flow after the tutorial", () => {
  function start(signedIn: boolean) {
    const ipc = installFakeIpc((cmd, args) => {
      if (cmd === "get_settings") return { audioSource: "mic", autoDeleteDays: 7, hasSeenTutorial: false, shortcuts: { listen: "X" } };
      if (cmd === "save_settings") return args;
      if (cmd === "get_auth_state") return { isAuthenticated: signedIn, token: signedIn ? "t" : null };
      if (cmd === "get_permissions_status") return { screen: "granted", accessibility: "granted", platform: "linux" };
      if (cmd === "get_microphone_status") return "granted";
      return null;
    });
    const steps: OnboardingStep[] = [];
    render(<LoadingScreen onStepChange={(s) => steps.push(s)} />);
    return { ipc, steps };
  }

  it.each<[boolean, OnboardingStep]>([
    [false, "auth"],
    [true, "update"],
  ])("stores the whole native record seen, then goes on (signed in: %s)", async (signedIn, next) => {
    const { ipc, steps } = start(signedIn);
    await wait(0);
    expect(steps).toEqual(["loading", "tutorial"]);
    await wait(0); // the tutorial's chunk
    expect(screen.getByRole("button", { name: "Get started" })).toBeTruthy();
    await clickThrough();
    expect(ipc.callsOf("save_settings")).toEqual([{ settings: { audioSource: "mic", autoDeleteDays: 7, hasSeenTutorial: true, shortcuts: { listen: "X" } } }]);
    expect(steps).toEqual(["loading", "tutorial", next]);
  });
});
