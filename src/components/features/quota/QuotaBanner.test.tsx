import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { FeatureQuotaBanner } from "./QuotaBanner";

// The strip of the windows that only warn, from the usage figures the window fetched.

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const resetIn90 = () => new Date(Date.now() + 90 * 60_000 + 30_000).toISOString();

function signedInWith(usage: unknown) {
  return installFakeIpc((cmd) => {
    if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
    if (cmd === "refresh_usage_data") return usage;
    return null;
  });
}

describe("FeatureQuotaBanner", () => {
  it.each([
    ["ask", 85, "status", "Quota à 85%"],
    ["ask", 96, "status", "Quota critique (96%) · réinitialisation dans 1h30m"],
    ["vision", 100, "alert", "Quota dépassé · réinitialisation dans 1h30m"],
  ] as const)("%s at %i %% draws a %s strip: %s", async (feature, used, role, text) => {
    signedInWith({ quota: { limit: 100, used, resetAt: resetIn90() } });
    render(<FeatureQuotaBanner feature={feature} />);
    expect((await screen.findByRole(role)).textContent).toBe(text);
  });

  it("a feature's own exhausted row reads as exceeded, with no reset time, though the global quota has room", async () => {
    signedInWith({ quota: { limit: 100, used: 10 }, quotas: { daily: [{ feature: "vision", limit: 5, used: 5, remaining: 0 }] } });
    render(<FeatureQuotaBanner feature="vision" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Quota dépassé");
  });

  it("below 80 % nothing shows, and the strip appears when an update crosses the threshold", async () => {
    const ipc = signedInWith({ quota: { limit: 100, used: 50 } });
    render(<FeatureQuotaBanner feature="ask" />);
    await waitFor(() => expect(ipc.callsOf("refresh_usage_data")).toHaveLength(1));
    expect(screen.queryByTestId("quota-banner")).toBeNull();
    await act(async () => void (await ipc.emit("usage:updated", { quota: { limit: 100, used: 80 } })));
    expect((await screen.findByTestId("quota-banner")).dataset.reason).toBe("quota-warning");
    await act(async () => void (await ipc.emit("auth:signed-out")));
    await waitFor(() => expect(screen.queryByTestId("quota-banner")).toBeNull());
  });
});
