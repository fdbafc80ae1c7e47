import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadEnglishTexts } from "../../../i18n/testing";
import { resetMicrophoneProbeForTests } from "../../../lib/api/permissionsApi";
import { installFakeIpc, removeFakeIpc } from "../../../stores/testing/fakeIpc";
import { usePermissionStatus, type PermissionsState } from "../../../hooks/usePermissionStatus";
import { PermissionComponent } from "./PermissionComponent";
import { PermissionsWindowRoute } from "./PermissionsWindowRoute";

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

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const LINUX = { screen: "granted", accessibility: "granted", platform: "linux" };
const MAC_NONE = { screen: "not-determined", accessibility: "not-determined", platform: "darwin" };

/** A native side whose answers the test changes as it goes. */
function nativeGrants(initial: { status: object; microphone: string }) {
  const state = { ...initial };
  const ipc = installFakeIpc((cmd) => {
    if (cmd === "get_permissions_status") return state.status;
    if (cmd === "get_microphone_status") return state.microphone;
    return null;
  });
  return { state, ipc };
}

describe("usePermissionStatus", () => {
  it("on Linux the microphone alone decides whether the step can finish", async () => {
    const { state } = nativeGrants({ status: LINUX, microphone: "not-determined" });
    const { result } = renderHook(() => usePermissionStatus(true, 2000));
    await flush();
    expect(result.current).toMatchObject({ loading: false, canContinue: false, error: false });
    state.microphone = "granted";
    await wait(2000);
    expect(result.current.canContinue).toBe(true);
    expect(result.current.permissions).toEqual({ ...LINUX, microphone: "granted" });
  });

  it("a check still on its way when a refresh starts is dropped when it arrives", async () => {
    const answers: ((v: unknown) => void)[] = [];
    installFakeIpc((cmd) => {
      if (cmd === "get_microphone_status") return new Promise((resolve) => answers.push(resolve));
      return LINUX;
    });
    const { result } = renderHook(() => usePermissionStatus(false));
    await flush();
    expect(answers).toHaveLength(1);
    let refreshed!: Promise<void>;
    act(() => void (refreshed = result.current.refresh()));
    await flush();
    answers[1]("granted");
    await act(async () => void (await refreshed));
    expect(result.current.canContinue).toBe(true);
    answers[0]("denied"); // the older check, late
    await flush();
    expect(result.current.permissions.microphone).toBe("granted");
    expect(result.current.canContinue).toBe(true);
  });

  it("a check that takes more than 10 s fails: error, unknown statuses, the platform kept", async () => {
    const { state } = nativeGrants({ status: LINUX, microphone: "granted" });
    const { result } = renderHook(() => usePermissionStatus(false));
    await flush();
    expect(result.current.canContinue).toBe(true);
    const hang = installFakeIpc((cmd) => (cmd === "get_permissions_status" ? new Promise(() => {}) : state.microphone));
    act(() => void result.current.refresh());
    await wait(9_999);
    expect(result.current.error).toBe(false);
    await wait(1);
    expect(result.current).toMatchObject({ error: true, canContinue: false, loading: false });
    expect(result.current.permissions).toEqual({ platform: "linux", screen: "unknown", accessibility: "unknown", microphone: "unknown" });
    expect(hang.callsOf("get_permissions_status")).toHaveLength(1);
  });

  it("polls skip a hidden page, and never start while a check is in flight", async () => {
    let pending = 0;
    installFakeIpc((cmd) => {
      if (cmd === "get_permissions_status") return LINUX;
      pending += 1;
      return new Promise(() => {}); // never answers
    });
    renderHook(() => usePermissionStatus(true, 1500));
    await wait(1500 * 3);
    expect(pending).toBe(1); // the first check still in flight: no poll started
    cleanup();
    pending = 0;
    const answering = installFakeIpc((cmd) => (cmd === "get_permissions_status" ? LINUX : "granted"));
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    renderHook(() => usePermissionStatus(true, 1500));
    await wait(1500 * 3);
    expect(answering.callsOf("get_permissions_status")).toHaveLength(1); // the first check only
    hidden.mockReturnValue("visible");
    await wait(1500);
    expect(answering.callsOf("get_permissions_status")).toHaveLength(2);
  });
});

function renderStep(permissions: PermissionsState, options: { canContinue?: boolean; loading?: boolean } = {}) {
  const onPermissionsGranted = vi.fn();
  const refresh = vi.fn(async () => {});
  const view = (p: PermissionsState, o: { canContinue?: boolean; loading?: boolean }) => (
    <PermissionComponent
      permissions={p}
      loading={o.loading ?? false}
      refresh={refresh}
      canContinue={o.canContinue ?? false}
      onPermissionsGranted={onPermissionsGranted}
    />
  );
  const rendered = render(view(permissions, options));
  return { onPermissionsGranted, refresh, rerender: (p: PermissionsState, o: { canContinue?: boolean; loading?: boolean } = {}) => rendered.rerender(view(p, o)) };
}

describe("PermissionComponent", () => {
  it("on Linux: the microphone row only, no help button; granted at once completes 500 ms later without advice", async () => {
    const step = renderStep({ ...LINUX, microphone: "not-determined" });
    expect(screen.getByTestId("permission-row-microphone")).toBeTruthy();
    expect(screen.queryByTestId("permission-row-screen")).toBeNull();
    expect(screen.queryByTestId("permission-row-accessibility")).toBeNull();
    expect(screen.queryByText("Don't see Kiru in the list?")).toBeNull();
    step.rerender({ ...LINUX, microphone: "granted" }, { canContinue: true });
    expect(screen.getByTestId("permissions-complete")).toBeTruthy();
    await wait(499);
    expect(step.onPermissionsGranted).not.toHaveBeenCalled();
    await wait(1);
    expect(step.onPermissionsGranted).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId("permissions-restart-prompt")).toBeNull();
  });

  it("on macOS grants arriving after a missing one bring the restart advice; continuing completes 500 ms later", async () => {
    const step = renderStep({ ...MAC_NONE, microphone: "granted" });
    expect(screen.getByTestId("permission-row-screen")).toBeTruthy();
    step.rerender({ screen: "granted", accessibility: "granted", platform: "darwin", microphone: "granted" }, { canContinue: true });
    expect(screen.getByTestId("permissions-restart-prompt")).toBeTruthy();
    await wait(1000);
    expect(step.onPermissionsGranted).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Continue without restart" }));
    await wait(500);
    expect(step.onPermissionsGranted).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["NotFoundError", "No microphone detected. Connect a microphone, then retry."],
    ["NotReadableError", "Microphone detected but unavailable. Close any app using it, then retry."],
  ])("a request ending in %s shows its line, opens no pane and schedules no refresh", async (name, line) => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "request_microphone_access") throw new Error("no native request");
      return null;
    });
    Object.defineProperty(navigator, "mediaDevices", {
      value: { getUserMedia: async () => Promise.reject(Object.assign(new Error("x"), { name })) },
      configurable: true,
    });
    const step = renderStep({ ...LINUX, microphone: "not-determined" });
    fireEvent.click(screen.getByRole("button", { name: "Allow Microphone" }));
    await flush();
    expect(screen.getByText(line)).toBeTruthy();
    await wait(5000);
    expect(ipc.callsOf("open_settings_pane")).toHaveLength(0);
    expect(step.refresh).not.toHaveBeenCalled();
  });

  it("a denied request opens the sound settings, says so and checks again 800 ms later", async () => {
    const ipc = installFakeIpc((cmd) => (cmd === "request_microphone_access" ? false : null));
    const step = renderStep({ ...LINUX, microphone: "denied" });
    fireEvent.click(screen.getByRole("button", { name: "Allow Microphone" }));
    await flush();
    expect(ipc.callsOf("open_settings_pane")).toEqual([{ kind: "microphone" }]);
    expect(screen.getByText("System Settings opened for microphone access.")).toBeTruthy();
    await wait(799);
    expect(step.refresh).not.toHaveBeenCalled();
    await wait(1);
    expect(step.refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["linux", "Kiru could not reach a microphone. Start PipeWire or PulseAudio, connect a microphone, then press Refresh status."],
    ["darwin", "Could not open microphone settings. Please try again."],
  ])("a refused request with no settings to open (%s) says what to do", async (platform, line) => {
    const ipc = installFakeIpc((cmd) => {
      if (cmd === "request_microphone_access") return false;
      if (cmd === "open_settings_pane") throw new Error("no sound settings program");
      return null;
    });
    const step = renderStep({ screen: "granted", accessibility: "granted", platform, microphone: "not-determined" });
    fireEvent.click(screen.getByRole("button", { name: "Allow Microphone" }));
    await flush();
    expect(ipc.callsOf("open_settings_pane")).toEqual([{ kind: "microphone" }]);
    expect(screen.getByText(line)).toBeTruthy();
    // The button is usable again and the status is checked again.
    expect(screen.getByRole("button", { name: "Allow Microphone" }).hasAttribute("disabled")).toBe(false);
    await wait(800);
    expect(step.refresh).toHaveBeenCalledTimes(1);
  });

  it("the restart hint follows opening the screen settings, never the microphone button alone", async () => {
    installFakeIpc((cmd) => (cmd === "request_microphone_access" ? false : null));
    renderStep({ ...MAC_NONE, microphone: "denied" });
    fireEvent.click(screen.getByRole("button", { name: "Allow Microphone" }));
    await flush();
    expect(screen.queryByTestId("permissions-restart-hint")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Allow Screen Recording" }));
    await flush();
    expect(screen.getByTestId("permissions-restart-hint")).toBeTruthy();
    expect(screen.getByText("Settings opened. Enable permission, then come back.")).toBeTruthy();
  });

  it("focus runs a forced check at once", async () => {
    const step = renderStep({ ...LINUX, microphone: "denied" });
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(step.refresh).toHaveBeenCalledTimes(1);
  });
});

describe("PermissionsWindowRoute", () => {
  it("granted from the start: the completion event goes to every window 500 ms later", async () => {
    const { ipc } = nativeGrants({ status: LINUX, microphone: "granted" });
    render(<PermissionsWindowRoute />);
    await flush();
    await wait(500);
    expect(ipc.emit.mock.calls.filter(([event]) => event === "permissions:onboarding-complete")).toHaveLength(1);
  });
});
