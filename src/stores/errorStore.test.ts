import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as analytics from "../lib/analytics";
import { getAppLogger } from "../lib/logger";
import { ERROR_CLEANUP_INTERVAL_MS, ErrorStore, getUserFriendlyMessage, type AppError } from "./errorStore";

const MINUTE = 60_000;

let store: ErrorStore;
let now: number;

beforeEach(() => {
  vi.useFakeTimers();
  now = 1_000_000_000_000;
  store = new ErrorStore({ now: () => now });
  for (const method of ["group", "groupEnd", "debug", "log", "warn", "error"] as const) {
    vi.spyOn(console, method).mockImplementation(() => {});
  }
});
afterEach(() => {
  store.destroy();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("records", () => {
  it.each([
    ["Failed to fetch", "network", "medium"],
    ["Permission denied", "permission", "high"],
    ["Fatal file error", "storage", "critical"],
    ["Microphone unplugged", "audio", "medium"],
    ["OpenAI quota", "api", "medium"],
    ["invalid input", "unknown", "low"],
    ["network is critical", "network", "critical"],
  ])("an error %j is typed %s, %s", (message, type, severity) => {
    const record = store.handle(new Error(message), { logToConsole: false });
    expect(record).toMatchObject({ type, severity, message });
  });

  it("takes texts as unknown and ready records as they are, with the extra context merged", () => {
    const fromText = store.handle("something odd", { extra: { where: "panel" }, logToConsole: false });
    expect(fromText).toMatchObject({ type: "unknown", severity: "medium", context: { where: "panel" } });
    expect(fromText.originalError.message).toBe("Unknown error");
    expect(fromText.stack).toBe("");
    expect(fromText.id).toMatch(/^error_1000000000000_[0-9a-z]{9}$/);

    const ready = store.createError("audio", "no input", "low", undefined, { device: "mic" });
    const merged = store.handle(ready, { extra: { retry: 2 }, logToConsole: false });
    expect(merged).toMatchObject({ id: ready.id, type: "audio", context: { device: "mic", retry: 2 } });
  });

  it("keeps the 50 newest, newest first", () => {
    for (let i = 1; i <= 51; i += 1) store.handle(`e${i}`, { logToConsole: false });
    const errors = store.getErrors();
    expect(errors).toHaveLength(50);
    expect(errors[0].message).toBe("e51");
    expect(errors[49].message).toBe("e2");
  });

  it("uses the typed entries' fixed prefixes and grades", () => {
    const cases: Array<[AppError, string, string, string]> = [
      [store.handleNetworkError(new Error("down")), "network", "Erreur réseau: down", "high"],
      [store.handleAudioError(new Error("muted")), "audio", "Erreur audio: muted", "medium"],
      [store.handleAPIError(new Error("429")), "api", "Erreur API: 429", "high"],
      [store.handleStorageError(new Error("full")), "storage", "Erreur de stockage: full", "medium"],
      [store.handlePermissionError("Micro refusé"), "permission", "Micro refusé", "high"],
      [store.handleValidationError("Titre requis"), "validation", "Titre requis", "low"],
    ];
    for (const [record, type, message, severity] of cases) expect(record).toMatchObject({ type, message, severity });
    expect(getUserFriendlyMessage(cases[0][0])).toBe(
      "Problème de connexion internet. Vérifiez votre connexion et réessayez.",
    );
  });
});

describe("pruning", () => {
  it("drops records older than an hour at the five-minute clean-up", () => {
    const old = store.handle("old", { logToConsole: false });
    now += 2 * MINUTE;
    const recent = store.handle("recent", { logToConsole: false });
    // The clean-up runs 61 minutes after the first record, 59 after the second.
    now += 59 * MINUTE;
    vi.advanceTimersByTime(ERROR_CLEANUP_INTERVAL_MS);
    expect(store.getErrors().map((e) => e.id)).toEqual([recent.id]);
    expect(store.getErrors()).not.toContainEqual(old);
    expect(getAppLogger().getRecentLogs(1)[0].message).toBe("🧹 Cleaned up 1 old errors");
  });

  it("clears by age in minutes on request, and stops on destroy", () => {
    store.handle("a", { logToConsole: false });
    now += 10 * MINUTE;
    store.handle("b", { logToConsole: false });
    store.clearErrorsOlderThan(10);
    expect(store.getErrors().map((e) => e.message)).toEqual(["b"]);

    store.destroy();
    store.handle("c", { logToConsole: false });
    now += 120 * MINUTE;
    vi.advanceTimersByTime(ERROR_CLEANUP_INTERVAL_MS * 2);
    expect(store.getErrors().map((e) => e.message)).toEqual(["c"]);
  });
});

describe("handling", () => {
  it("calls every listener even when one throws, and unsubscribes", () => {
    const seen: string[] = [];
    store.onError(() => {
      throw new Error("listener broke");
    });
    const stop = store.onError((r) => seen.push(r.message));
    store.handle("first", { logToConsole: false });
    stop();
    store.handle("second", { logToConsole: false });
    expect(seen).toEqual(["first"]);
    expect(getAppLogger().getRecentLogs().some((e) => e.message === "Error in error listener:")).toBe(true);
  });

  it("prints a console group with the severity mark and type", () => {
    store.handle(new Error("Permission denied"), { extra: { step: 1 } });
    expect(console.group).toHaveBeenCalledWith("🔴 [PERMISSION] Permission denied");
    expect(console.debug).toHaveBeenCalledWith("Context:", { step: 1 });
    expect(console.groupEnd).toHaveBeenCalled();
  });

  it("reports critical errors to analytics and logs them, and survives a failing report", () => {
    const capture = vi.spyOn(analytics, "captureException").mockImplementation(() => {
      throw new Error("client down");
    });
    const cause = new Error("boom");
    const record = store.handleCriticalError(cause, { view: "notes" });
    expect(record).toMatchObject({ severity: "critical", message: "Erreur critique: boom", stack: cause.stack });
    expect(capture).toHaveBeenCalledWith(cause, {
      errorId: record.id,
      errorType: "unknown",
      severity: "critical",
      context: { view: "notes" },
    });
    const messages = getAppLogger().getRecentLogs().map((e) => e.message);
    expect(messages).toContain("Failed to report error to analytics");
    expect(messages).toContain("Critical error reported:");
  });

  it("reports a record without a cause as a new error with its message", () => {
    const capture = vi.spyOn(analytics, "captureException").mockImplementation(() => {});
    store.handle("quota reached", { reportToAnalytics: true, logToConsole: false });
    const [reported] = capture.mock.calls[0];
    expect((reported as Error).message).toBe("quota reached");
  });
});
