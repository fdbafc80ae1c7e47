import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useUsage } from "../../../hooks/useUsage";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { quotaBannerDecision } from "../../../hooks/useQuotaBanner";
import { QuotaMetrics } from "./QuotaMetrics";
import { UsageBar } from "../settings/ActivityTab";
import { useSettingsStore } from "../../../stores/settingsStore";
import { featureQuotaRows, formatResetIn, globalUsageSummary, normalizeUsage, summarizeQuota } from "../../../lib/usageMath";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

describe("usage arithmetic", () => {
  it.each([
    ["used known", [1000, 250, undefined], { remaining: 750, percentage: 25, exhausted: false, unlimited: false }],
    ["nothing left", [1000, undefined, 0], { remaining: 0, percentage: 100, exhausted: true }],
    ["a zero limit", [0, undefined, undefined], { remaining: 0, percentage: 100, exhausted: true }],
    ["unlimited", [-1, 10, 5], { unlimited: true, limit: -1, remaining: -1, percentage: null, exhausted: false }],
    ["a remaining sent as text is ignored", [1000, 100, "50"], { remaining: 900 }],
    ["nothing known", [undefined, undefined, undefined], { remaining: null, percentage: null, exhausted: false }],
  ])("summarizeQuota: %s", (_name, [limit, used, remaining], expected) => {
    expect(summarizeQuota(limit, used, remaining)).toMatchObject(expected);
  });

  it.each([
    [90_000_000, "1j"],
    [5_400_000, "1h30m"],
    [3_600_000, "1h"],
    [59_000, "0m"],
    [0, null],
    [null, null],
  ])("formatResetIn(%s) is %s", (ms, text) => {
    expect(formatResetIn(ms)).toBe(text);
  });

  it("normalizeUsage reads texts, older limit forms and per-model figures", () => {
    expect(normalizeUsage({ quota: { limit: "1000", used: "250", remaining: "700", period: "5h" } })?.quota).toMatchObject({
      limit: 1000,
      used: 250,
      remaining: 700,
      period: "5h",
    });
    expect(normalizeUsage({ monthlyTokenLimit: 500, modelLimits: { a: { used: 100, limit: 300 }, b: 200, c: { used: 5 } } })?.quota).toMatchObject({
      limit: 500,
      used: 100,
      remaining: 400,
      period: "month",
      modelLimits: { a: { used: 100, limit: 300 }, b: { used: 0, limit: 200 } },
    });
    expect(normalizeUsage({ quota: { limit: -1, used: 9 } })?.quota).toMatchObject({ limit: -1, remaining: -1 });
    expect(normalizeUsage({ tokens: { globalTokensLimit: 5 } })).toEqual({ tokens: { globalTokensLimit: 5 } });
  });

  it("the global summary prefers the top-level remaining and reset; rows of the feature and of all", () => {
    const usage = {
      remaining: 10,
      resetAt: "2030-01-01T00:00:00Z",
      quota: { limit: 100, used: 50, remaining: 50, period: "day" },
      quotas: { daily: [{ feature: "ask", limit: 10, used: 10 }], weekly: [{ feature: "listen", limit: 5, used: 1 }], monthly: [{ feature: "all", limit: -1 }] },
    };
    expect(globalUsageSummary(usage)).toMatchObject({ remaining: 10, percentage: 90, resetAt: Date.parse("2030-01-01T00:00:00Z"), period: "day" });
    expect(featureQuotaRows(usage, "ask").map((r) => [r.period, r.remaining, r.exhausted])).toEqual([
      ["daily", 0, true],
      ["monthly", -1, false],
    ]);
  });
});

describe("useUsage", () => {
  beforeEach(() => vi.useFakeTimers());
  const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("signed in: refreshes with the token; a burst of focus gives one refresh; an event replaces the figures", async () => {
    let signedIn = true;
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: signedIn, token: signedIn ? "tok" : null };
      if (cmd === "refresh_usage_data") return { quota: { limit: 100, used: 10 } };
      return null;
    });
    const { result } = renderHook(() => useUsage());
    await tick();
    expect(ipc.callsOf("refresh_usage_data")).toEqual([{ token: "tok" }]);
    expect(result.current.getTokensRemaining()).toBe(90);
    for (let i = 0; i < 5; i += 1) {
      window.dispatchEvent(new Event("focus"));
      await tick(100);
    }
    document.dispatchEvent(new Event("visibilitychange"));
    await tick(250);
    expect(ipc.callsOf("refresh_usage_data")).toHaveLength(2);
    await act(async () => void (await ipc.emit("usage:updated", { quota: { limit: 100, used: 60 } })));
    expect(result.current.getTokensRemaining()).toBe(40);
    signedIn = false;
    await act(async () => void (await ipc.emit("auth:signed-out")));
    await tick();
    expect(result.current.data).toBeNull();
  });

  it.each([
    ["an expired session signs out", new Error('HTTP 401 {"reason":"expired"}'), null, true],
    ["another failure is shown", new Error("boom"), "boom", false],
  ])("%s", async (_name, failure, error, signsOut) => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      if (cmd === "refresh_usage_data") throw failure;
      return null;
    });
    const { result } = renderHook(() => useUsage());
    await tick();
    expect(ipc.callsOf("sign_out")).toHaveLength(signsOut ? 1 : 0);
    expect(result.current.error).toBe(error);
  });

  it("the places of one window that show figures share each request: one at the start, one per focus", async () => {
    let used = 10;
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      // The backend takes a moment, as it does: the second place asks while the first one's request runs.
      if (cmd === "refresh_usage_data") return new Promise((resolve) => setTimeout(() => resolve({ quota: { limit: 100, used } }), 50));
      return null;
    });
    const { result } = renderHook(() => [useUsage(), useUsage()] as const);
    await tick();
    await tick(100);
    expect(ipc.callsOf("refresh_usage_data")).toHaveLength(1);
    expect(result.current.map((u) => u.getTokensRemaining())).toEqual([90, 90]);
    used = 30;
    window.dispatchEvent(new Event("focus"));
    await tick(300);
    expect(ipc.callsOf("refresh_usage_data")).toHaveLength(2);
    expect(result.current.map((u) => u.getTokensRemaining())).toEqual([70, 70]);
    // A request that ended does not answer the next one.
    used = 50;
    window.dispatchEvent(new Event("focus"));
    await tick(300);
    expect(ipc.callsOf("refresh_usage_data")).toHaveLength(3);
    expect(result.current.map((u) => u.getTokensRemaining())).toEqual([50, 50]);
  });

  it("signed out: reads the cache; an unavailable object shows no figures", async () => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: false, token: null };
      if (cmd === "get_usage_data") return { allowed: false, reason: "usage_unavailable" };
      return null;
    });
    const { result } = renderHook(() => useUsage());
    await tick();
    expect(ipc.callsOf("refresh_usage_data")).toHaveLength(0);
    expect(result.current).toMatchObject({ data: null, error: "Usage data is not available yet", isLoading: false });
  });
});

describe("QuotaMetrics", () => {
  it("shows the feature, what is left with the tokens word and the share used", async () => {
    installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      if (cmd === "refresh_usage_data") return { tokens: { globalTokensLimit: 500, globalTokensUsed: 100 } };
      return null;
    });
    render(<QuotaMetrics feature="ask" />);
    expect((await screen.findByTestId("quota-metrics")).textContent).toBe("Ask 400 Tokens · 20%");
  });
});

describe("usage figures in the interface language", () => {
  // The engine writes French groups and percentages with narrow no-break spaces.
  const plain = (text: string | null) => (text ?? "").replace(/[\u00a0\u202f]/g, " ");
  afterEach(() => useSettingsStore.getState().applyRemoteChange({ appLanguage: "en" }));

  it("a French window writes the line under the prompt the French way", async () => {
    useSettingsStore.getState().applyRemoteChange({ appLanguage: "fr" });
    installFakeIpc((cmd) => {
      if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
      if (cmd === "refresh_usage_data") return { tokens: { globalTokensLimit: 100_000, globalTokensUsed: 23_500 } };
      return null;
    });
    render(<QuotaMetrics feature="ask" />);
    expect(plain((await screen.findByTestId("quota-metrics")).textContent)).toBe("Ask 76 500 Jetons · 24 %");
  });

  it.each([
    ["en", "23,500 / 100,000", "23.5%"],
    ["fr", "23 500 / 100 000", "23,5 %"],
  ])("a usage bar in %s reads %s and %s", (language, head, foot) => {
    useSettingsStore.getState().applyRemoteChange({ appLanguage: language as "en" | "fr" });
    render(<UsageBar label="Total" used={23_500} limit={100_000} />);
    const bar = screen.getByTestId("usage-bar");
    expect(plain(bar.textContent)).toContain(head);
    expect(plain(bar.textContent)).toContain(foot);
  });
});

describe("quota banner decisions", () => {
  const at = (pct: number) => ({ quota: { limit: 100, used: pct } });
  it.each([
    ["ask at 80 %", "ask", at(80), {}, { shouldShow: true, reason: "quota-warning", message: "Quota à 80%" }],
    ["ask at 95 %", "ask", at(95), {}, { shouldShow: true, reason: "quota-critical", message: "Quota critique (95%)" }],
    ["ask at 50 %", "ask", at(50), {}, { shouldShow: false, reason: "none" }],
    ["listen at 80 % while listening", "listen", at(80), { isListening: true }, { shouldShow: false, reason: "quota-warning" }],
    ["listen exhausted, not listening", "listen", at(100), {}, { shouldShow: true, variant: "overlay", message: "Listen mode temporairement désactivé." }],
    ["refused by the backend", "vision", { allowed: false, reason: "quota_exceeded" }, {}, { shouldShow: true, reason: "quota-exceeded", message: "Quota dépassé" }],
    ["notes never", "notes", at(100), {}, { shouldShow: false, reason: "none" }],
  ])("%s", (_name, feature, data, options, expected) => {
    expect(quotaBannerDecision(feature, true, data, 0, options)).toMatchObject(expected);
  });

  it("signed out: not-authenticated for every feature", () => {
    for (const feature of ["ask", "listen", "vision"])
      expect(quotaBannerDecision(feature, false, at(100), 0)).toEqual({ shouldShow: false, reason: "not-authenticated", variant: "none" });
  });
});
