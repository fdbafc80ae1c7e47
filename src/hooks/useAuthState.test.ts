import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../stores/testing/fakeIpc";
import { useAuthState } from "./useAuthState";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  removeFakeIpc();
});

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("useAuthState", () => {
  it("signed out: asks every second, 30 times at most; a sign-in event restarts and finds the token", async () => {
    let signedIn = false;
    const ipc = installFakeIpc((cmd) => (cmd === "get_auth_state" ? { isAuthenticated: signedIn, token: signedIn ? "t" : null } : null));
    const { result } = renderHook(() => useAuthState());
    await tick(0);
    expect(result.current).toEqual({ isAuthenticated: false, isLoading: false, user: null, error: null });
    await tick(40_000);
    expect(ipc.callsOf("get_auth_state")).toHaveLength(30);
    signedIn = true;
    await act(async () => void (await ipc.emit("auth:callback-success", { token: "t" })));
    await tick(0);
    expect(result.current.isAuthenticated).toBe(true);
    await tick(5_000);
    expect(ipc.callsOf("get_auth_state")).toHaveLength(31);
  });

  it("a sign-in error stops polling and shows its text; signing out resets", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_auth_state" ? { isAuthenticated: true, token: "t" } : null));
    const { result } = renderHook(() => useAuthState());
    await tick(0);
    expect(result.current.isAuthenticated).toBe(true);
    await act(async () => void (await ipc.emit("auth:callback-error", "Token ou code manquant dans l'URL")));
    expect(result.current.error).toBe("Token ou code manquant dans l'URL");
    await act(async () => void (await ipc.emit("auth:signed-out")));
    expect(result.current).toEqual({ isAuthenticated: false, isLoading: false, user: null, error: null });
  });

  it("an ask slower than 10 s counts as a failure, and no second ask starts meanwhile", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "get_auth_state" ? new Promise(() => {}) : null));
    const { result } = renderHook(() => useAuthState());
    await tick(9_999);
    expect(ipc.callsOf("get_auth_state")).toHaveLength(1);
    await tick(1);
    expect(result.current.error).toBe("Failed to get auth state");
    expect(result.current.isLoading).toBe(false);
  });
});
