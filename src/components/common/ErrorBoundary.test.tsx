import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { lazy, Suspense } from "react";
import * as analytics from "../../lib/analytics";
import { getAppLogger } from "../../lib/logger";
import { errorStore } from "../../stores/errorStore";
import { ErrorBoundary, RootErrorBoundary } from "./ErrorBoundary";

function Broken(): never {
  throw new Error("render failed with Bearer abc123");
}

beforeEach(() => {
  for (const method of ["error", "group", "groupEnd", "debug", "warn", "log"] as const) {
    vi.spyOn(console, method).mockImplementation(() => {});
  }
});
afterEach(() => {
  cleanup();
  errorStore.clearErrors();
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it("reports a view that throws as critical and draws its panel without claiming a restart", () => {
    const onError = vi.fn();
    render(
      <ErrorBoundary onError={onError}>
        <Broken />
      </ErrorBoundary>,
    );
    const [record] = errorStore.getErrors();
    expect(record).toMatchObject({ severity: "critical", context: { errorBoundary: true } });
    expect(typeof record.context.componentStack).toBe("string");
    expect(onError).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Oops! Quelque chose s'est mal passé")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Recharger l'application" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Redémarrer complètement" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).not.toMatch(/redémarrée/);
    expect(screen.getByText("Détails techniques")).toBeTruthy();
  });

  it("draws the given fallback, also when a view's chunk cannot be loaded", async () => {
    const Missing = lazy(() => Promise.reject(new Error("Failed to fetch dynamically imported module")));
    render(
      <ErrorBoundary fallback={<p>fallback</p>}>
        <Suspense fallback={null}>
          <Missing />
        </Suspense>
      </ErrorBoundary>,
    );
    expect(await screen.findByText("fallback")).toBeTruthy();
  });
});

describe("RootErrorBoundary", () => {
  it("logs, hands the error to exception capture and offers a reload", () => {
    const capture = vi.spyOn(analytics, "captureException").mockImplementation(() => {
      throw new Error("client down");
    });
    render(
      <RootErrorBoundary>
        <Broken />
      </RootErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("This window ran into an unexpected error. Reloading usually fixes it.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    expect(capture).toHaveBeenCalledWith(expect.any(Error), { componentStack: expect.any(String) });
    const entry = getAppLogger().getRecentLogs().find((e) => e.message === "[ErrorBoundary] Uncaught render error");
    expect(entry?.error?.message).toBe("render failed with Bearer [REDACTED]");
  });
});
