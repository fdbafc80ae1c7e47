import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../contexts/ToastContext";
import { loadEnglishTexts } from "../../../i18n/testing";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { AccountTab } from "./AccountTab";
import { quotaLine, resetLabel, shortAmount, windowLabel } from "./accountQuota";
import { ActivityTab } from "./ActivityTab";

beforeAll(loadEnglishTexts);
afterEach(() => {
  cleanup();
  removeFakeIpc();
  vi.useRealTimers();
});

const english = (_key: string, text: string) => text;
const NOW = Date.parse("2030-01-01T12:00:00Z");

describe("the account tab's quota line", () => {
  it("5h, 42.6 % used, reset in 90 min, 1,234,567 left", () => {
    const usage = { quota: { limit: 2_150_000, used: 915_433, remaining: 1_234_567, period: "5h", resetAt: new Date(NOW + 90 * 60_000).toISOString() } };
    expect(quotaLine(usage, NOW, english, "en")).toMatchObject({ kind: "limited", window: "5h", pct: "43%", reset: "1h30m", remaining: "1.2M" });
  });

  it.each([
    ["a past reset", () => resetLabel(NOW - 1, NOW, english), "now"],
    ["no reset", () => resetLabel(null, NOW, english), "--"],
    ["days", () => resetLabel(NOW + 2 * 86_400_000 + 5, NOW, english), "2d"],
    ["a month in any case", () => windowLabel({ quotaPeriod: "Per MONTH" }, english), "30d"],
    ["free text", () => windowLabel({ resetPeriod: "Fortnight" }, english), "fortnight"],
    ["nothing", () => windowLabel({}, english), "window"],
    ["thousands", () => shortAmount(1_250, "en"), "1.3k"],
    ["small", () => shortAmount(999, "en"), "999"],
  ])("%s", (_name, run, expected) => {
    expect(run()).toBe(expected);
  });

  it.each([
    ["no quota and no tokens", {}, "unavailable"],
    ["an unlimited quota", { quota: { limit: -1 } }, "unlimited"],
  ])("%s", (_name, usage, kind) => {
    expect(quotaLine(usage, NOW, english, "en").kind).toBe(kind);
  });
});

function backend(options: { signOut?: () => unknown; usage?: unknown } = {}) {
  return installFakeIpc((cmd) => {
    if (cmd === "get_auth_state") return { isAuthenticated: true, token: "tok" };
    if (cmd === "refresh_usage_data") return options.usage ?? { quota: { limit: 100, used: 50, period: "day" } };
    if (cmd === "sign_out") return options.signOut?.();
    return null;
  });
}

describe("AccountTab", () => {
  it("signed in: the line and the pill; confirming signs out and closes the panel 500 ms later", async () => {
    const ipc = backend();
    render(
      <ToastProvider>
        <AccountTab restartTutorial={() => true} />
      </ToastProvider>,
    );
    expect((await screen.findByTestId("quota-pill")).textContent).toBe("24h50%--|left50");
    expect(screen.getByTestId("quota-status").textContent).toBe("24h 50% · reset -- | left 50");
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(dialog.querySelectorAll("button")[1]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(ipc.callsOf("sign_out")).toHaveLength(1);
    expect(ipc.callsOf("close_panel_window")).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
    expect(ipc.callsOf("close_panel_window")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a refused sign-out keeps the dialog and says so; Escape during the sign-out keeps it too", async () => {
    let finish: (value: unknown) => void = () => {};
    let attempt = 0;
    backend({
      signOut: () => {
        attempt += 1;
        if (attempt === 1) throw new Error("Command sign_out not found");
        return new Promise((resolve) => (finish = resolve));
      },
    });
    render(
      <ToastProvider>
        <AccountTab restartTutorial={() => true} />
      </ToastProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Sign out" }));
    const confirm = () => screen.getByRole("dialog").querySelectorAll("button")[1];
    fireEvent.click(confirm());
    expect(await screen.findByText("Unable to sign out right now.")).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(confirm());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => finish(null));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});

describe("ActivityTab", () => {
  it("tiles and bars from the usage object", async () => {
    backend({
      usage: {
        listen: { minutesUsedToday: 12, totalMinutesAllTime: 135 },
        quota: { limit: 1000, used: 1000 },
        tokens: { premiumTokensLimit: 10, premiumTokensUsed: 2, standardTokensLimit: 20, standardTokensUsed: 5 },
      },
    });
    render(<ActivityTab />);
    expect((await screen.findByTestId("tile-today")).textContent).toContain("12");
    expect(screen.getByTestId("tile-total").textContent).toContain("2h15");
    expect(screen.getAllByTestId("usage-bar").map((bar) => bar.querySelector("span")?.textContent)).toEqual(["Total used", "Premium", "Standard", "Economy"]);
    expect(screen.getAllByTestId("usage-bar")[3]?.textContent).toContain("Unlimited");
    expect(screen.getByText("Daily limit reached")).toBeTruthy();
  });
});
