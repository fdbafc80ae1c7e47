import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../stores/testing/fakeIpc";
import { classifyMicrophoneError, MIC_GRANTED_ONCE_KEY, permissionsApi, resetMicrophoneProbeForTests } from "./permissionsApi";

// The web view's media devices and permission query, as a page sees them.
function fakeMedia({ fail, query }: { fail?: string; query?: string } = {}) {
  const stop = vi.fn();
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  const getUserMedia = vi.fn(async () => {
    await gate;
    if (fail) throw Object.assign(new Error(`${fail} happened`), { name: fail });
    return { getTracks: () => [{ stop }, { stop }] };
  });
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
  Object.defineProperty(navigator, "permissions", {
    value: { query: vi.fn(async () => ({ state: query ?? "prompt" })) },
    configurable: true,
  });
  return { getUserMedia, stop, release };
}

beforeEach(() => {
  localStorage.clear();
  resetMicrophoneProbeForTests();
});
afterEach(() => {
  removeFakeIpc();
  vi.useRealTimers();
});

describe("classifyMicrophoneError", () => {
  it.each([
    ["NotFoundError", "device-not-found"],
    ["DevicesNotFoundError", "device-not-found"],
    ["NotReadableError", "device-unavailable"],
    ["TrackStartError", "device-unavailable"],
    ["AbortError", "device-unavailable"],
    ["NotAllowedError", "permission-denied"],
    ["PermissionDeniedError", "permission-denied"],
    ["SecurityError", "permission-denied"],
    ["TypeError", "unknown"],
    ["constructor", "unknown"], // an inherited member name is no reason
  ])("%s → %s", (name, reason) => {
    expect(classifyMicrophoneError({ name })).toBe(reason);
  });

  it("an error without a name, or no object at all, is unknown", () => {
    expect(classifyMicrophoneError(new Error("x"))).toBe("unknown");
    expect(classifyMicrophoneError("NotFoundError")).toBe("unknown");
    expect(classifyMicrophoneError(null)).toBe("unknown");
  });
});

describe("getMicrophoneStatus", () => {
  it.each([
    ["granted", "true"],
    ["denied", null],
    ["not-determined", "kept"],
  ])("the native answer %s is taken as it is, the flag following it", async (native, flag) => {
    localStorage.setItem(MIC_GRANTED_ONCE_KEY, "kept");
    const media = fakeMedia();
    installFakeIpc((cmd) => (cmd === "get_microphone_status" ? native : null));
    expect(await permissionsApi.getMicrophoneStatus({ forceProbe: true })).toBe(native);
    expect(localStorage.getItem(MIC_GRANTED_ONCE_KEY)).toBe(flag);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it("without a native answer, no flag and no denial, it answers not-determined and never opens the microphone", async () => {
    const media = fakeMedia();
    installFakeIpc((cmd) => {
      if (cmd === "get_microphone_status") throw new Error("Command get_microphone_status not found");
      return null;
    });
    expect(await permissionsApi.getMicrophoneStatus()).toBe("not-determined");
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it("two forced checks at the same moment open the microphone once and share its answer", async () => {
    const media = fakeMedia();
    installFakeIpc(() => "unknown");
    const both = Promise.all([permissionsApi.getMicrophoneStatus({ forceProbe: true }), permissionsApi.getMicrophoneStatus({ forceProbe: true })]);
    media.release();
    expect(await both).toEqual(["granted", "granted"]);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(media.stop).toHaveBeenCalledTimes(2); // every track stopped at once
    expect(localStorage.getItem(MIC_GRANTED_ONCE_KEY)).toBe("true");
  });

  it("a busy device answers device-unavailable and leaves the flag alone; the answer is remembered for 15 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    localStorage.setItem(MIC_GRANTED_ONCE_KEY, "true");
    const media = fakeMedia({ fail: "NotReadableError" });
    media.release();
    installFakeIpc(() => "unknown");
    expect(await permissionsApi.getMicrophoneStatus()).toBe("device-unavailable");
    expect(localStorage.getItem(MIC_GRANTED_ONCE_KEY)).toBe("true");
    vi.advanceTimersByTime(14_000);
    expect(await permissionsApi.getMicrophoneStatus()).toBe("device-unavailable");
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2_000);
    await permissionsApi.getMicrophoneStatus();
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
  });

  it("a denial by the permission query leads to a probe, whose refusal removes the flag", async () => {
    localStorage.setItem(MIC_GRANTED_ONCE_KEY, "true");
    const media = fakeMedia({ fail: "NotAllowedError", query: "denied" });
    media.release();
    installFakeIpc(() => "unknown");
    expect(await permissionsApi.getMicrophoneStatus()).toBe("denied");
    expect(localStorage.getItem(MIC_GRANTED_ONCE_KEY)).toBeNull();
  });
});

describe("requestMicrophone", () => {
  it.each([
    [true, { granted: true }, "true"],
    [false, { granted: false, reason: "permission-denied" }, null],
  ])("the native answer %s decides alone", async (native, expected, flag) => {
    localStorage.setItem(MIC_GRANTED_ONCE_KEY, "before");
    const media = fakeMedia();
    installFakeIpc((cmd) => (cmd === "request_microphone_access" ? native : null));
    expect(await permissionsApi.requestMicrophone()).toEqual(expected);
    expect(localStorage.getItem(MIC_GRANTED_ONCE_KEY)).toBe(flag);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, { granted: true }],
    ["NotFoundError", { granted: false, reason: "device-not-found", error: "NotFoundError happened" }],
    ["NotAllowedError", { granted: false, reason: "permission-denied", error: "NotAllowedError happened" }],
    ["WeirdError", { granted: false, reason: "unknown", error: "WeirdError happened" }],
  ])("a failing native request falls back to the probe (%s)", async (fail, expected) => {
    const media = fakeMedia({ fail });
    media.release();
    installFakeIpc((cmd) => {
      if (cmd === "request_microphone_access") throw new Error("no");
      return null;
    });
    await expect(permissionsApi.requestMicrophone()).resolves.toEqual(expected);
  });
});
