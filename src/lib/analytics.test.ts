import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureResult } from "posthog-js";
import {
  captureException,
  initAnalytics,
  redactExceptionEvent,
  resetAnalytics,
  shutdownAnalyticsForTests,
  trackEvent,
  type AnalyticsClient,
} from "./analytics";
import { getAppLogger } from "./logger";

function fakeClient() {
  return {
    capture: vi.fn(),
    captureException: vi.fn(),
    reset: vi.fn(),
  } satisfies AnalyticsClient;
}

async function startWith(client: AnalyticsClient) {
  await initAnalytics({ key: "phc_test", host: "http://127.0.0.1:9", loadClient: async () => client });
}

const debugMessages = () => getAppLogger().getRecentLogs(1000).map((e) => e.message);

beforeEach(() => {
  vi.spyOn(console, "debug").mockImplementation(() => {});
  getAppLogger().clearLogs();
});
afterEach(() => {
  shutdownAnalyticsForTests();
  vi.restoreAllMocks();
});

describe("trackEvent", () => {
  it("cleans the name and the properties before sending", async () => {
    const client = fakeClient();
    await startWith(client);
    const props: Record<string, unknown> = {
      "  step ": "auth",
      email: "a@b.c",
      authToken: "t",
      isFollowUpPrompt: true,
      contentLength: 4,
      context: "text",
      long: "x".repeat(200),
      [`${"n".repeat(60)}`]: 1,
      missing: undefined,
      list: [1, 2],
      record: { a: 1 },
      nothing: null,
      " ": "blank name",
    };
    // Thirteen above, so only extra0..extra2 fit in the first sixteen.
    for (let i = 0; i < 10; i += 1) props[`extra${i}`] = i;
    trackEvent(`  ${"e".repeat(70)}  `, props);

    const [name, sent] = client.capture.mock.calls[0];
    expect(name).toBe("e".repeat(64));
    expect(sent).toEqual({
      step: "auth",
      long: "x".repeat(120),
      ["n".repeat(48)]: 1,
      nothing: null,
      extra0: 0,
      extra1: 1,
      extra2: 2,
    });
  });

  it("sends nothing for a blank name", async () => {
    const client = fakeClient();
    await startWith(client);
    trackEvent("   ", { a: 1 });
    expect(client.capture).not.toHaveBeenCalled();
  });

  it("writes the telemetry line and drops quietly when the client is off or failing", async () => {
    expect(() => trackEvent("ask.submit", { provider: "openai" })).not.toThrow();
    expect(debugMessages()).toEqual(["📊 PRODUCT_TELEMETRY", "Telemetry event dropped"]);

    const client = fakeClient();
    client.capture.mockImplementation(() => {
      throw new Error("offline");
    });
    client.reset.mockImplementation(() => {
      throw new Error("offline");
    });
    await startWith(client);
    getAppLogger().clearLogs();
    expect(() => trackEvent("notes.deleted")).not.toThrow();
    expect(() => resetAnalytics()).not.toThrow();
    expect(debugMessages()).toEqual(["📊 PRODUCT_TELEMETRY", "Telemetry event dropped", "Telemetry reset failed"]);
  });

  it("delivers what was sent while the client loaded, and drops it when loading fails", async () => {
    const client = fakeClient();
    let arrive!: (c: AnalyticsClient) => void;
    const started = initAnalytics({
      key: "phc_test",
      host: "http://127.0.0.1:9",
      loadClient: () => new Promise((resolve) => (arrive = resolve)),
    });
    trackEvent("onboarding.step_reached", { step: "auth" });
    resetAnalytics();
    expect(client.capture).not.toHaveBeenCalled();
    arrive(client);
    await started;
    expect(client.capture).toHaveBeenCalledWith("onboarding.step_reached", { step: "auth" });
    expect(client.reset).toHaveBeenCalledTimes(1);

    shutdownAnalyticsForTests();
    getAppLogger().clearLogs();
    const failing = initAnalytics({
      key: "phc_test",
      host: "http://127.0.0.1:9",
      loadClient: () => Promise.reject(new Error("no network")),
    });
    trackEvent("tutorial.completed", { totalSteps: 4 });
    await failing;
    expect(debugMessages()).toContain("Telemetry event dropped");
  });

  it("starts no client without a key or an endpoint", async () => {
    const loadClient = vi.fn(async () => fakeClient());
    await initAnalytics({ key: "", host: "http://127.0.0.1:9", loadClient });
    await initAnalytics({ key: "phc_test", host: "  ", loadClient });
    await initAnalytics({ loadClient });
    expect(loadClient).not.toHaveBeenCalled();
  });
});

describe("exception reports", () => {
  it("leave the page redacted", async () => {
    const client = fakeClient();
    await startWith(client);
    const error = new Error("refresh failed for Bearer abc123");
    captureException(error, { componentStack: "at View token=zzz here", accessKey: "k" });
    const [sentError, props] = client.captureException.mock.calls[0];
    expect(sentError.message).toBe("refresh failed for Bearer [REDACTED]");
    expect(sentError.stack).not.toContain("abc123");
    expect(props).toEqual({ componentStack: "at View token=[REDACTED] here", accessKey: "[REDACTED]" });
  });

  it("captured by the client itself get the text rules before sending", () => {
    const event = {
      uuid: "u",
      event: "$exception",
      properties: {
        $exception_list: [{ value: "Bearer abc", stacktrace: { frames: [{ filename: "app://x?token=q" }] } }],
        $session_id: "s-1",
        token: "phc_project",
      },
    } as CaptureResult;
    const out = redactExceptionEvent(event)!;
    expect(out.properties.$exception_list).toEqual([
      { value: "Bearer [REDACTED]", stacktrace: { frames: [{ filename: "app://x?token=[REDACTED]" }] } },
    ]);
    expect(out.properties.$session_id).toBe("s-1");
    expect(out.properties.token).toBe("phc_project");

    const other = { uuid: "v", event: "ask.submit", properties: { a: "Bearer abc" } } as CaptureResult;
    expect(redactExceptionEvent(other)).toBe(other);
  });
});
