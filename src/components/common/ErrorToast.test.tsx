import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ErrorStore } from "../../stores/errorStore";
import { ErrorToast } from "./ErrorToast";

let store: ErrorStore;

beforeEach(() => {
  vi.useFakeTimers();
  store = new ErrorStore();
});
afterEach(() => {
  cleanup();
  store.destroy();
  vi.useRealTimers();
});

function raise(severity: "medium" | "critical") {
  act(() => {
    store.handle(store.createError("network", "Connexion perdue", severity, undefined, { url: "/x" }), {
      logToConsole: false,
      showToUser: false,
    });
  });
}

describe("ErrorToast", () => {
  it("shows the latest record and hides a non-critical one after 5 s", () => {
    render(<ErrorToast store={store} />);
    raise("medium");
    expect(screen.getByText("Network Error")).toBeTruthy();
    expect(screen.getByText("Connexion perdue")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Recharger" })).toBeNull();
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    act(() => {
      vi.advanceTimersByTime(300);
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps a critical record until it is closed, offering a reload", () => {
    render(<ErrorToast store={store} />);
    raise("critical");
    act(() => {
      vi.advanceTimersByTime(60_000);
    });
    expect(screen.getByRole("button", { name: "Recharger" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    act(() => {
      vi.advanceTimersByTime(300);
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
