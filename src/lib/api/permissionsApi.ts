import { invokeCommand } from "../ipc";

// The privacy grants as the views read them. The native answer comes first;
// the web view's own media devices are asked only when it cannot answer, and
// then at most once at a time per page, with a short memory of the result.

export interface PermissionsStatus {
  screen: string;
  accessibility: string;
  platform: string;
}

export type SettingsPaneKind = "screen" | "microphone" | "accessibility";

export type NativeMicrophoneStatus = "granted" | "denied" | "restricted" | "not-determined";
export type ProbeResult = "granted" | "denied" | "device-not-found" | "device-unavailable" | "unknown";
export type MicrophoneStatus = NativeMicrophoneStatus | "device-not-found" | "device-unavailable" | "unknown";
export type MicrophoneFailure = "permission-denied" | "device-not-found" | "device-unavailable" | "unknown";

export interface MicrophoneRequestResult {
  granted: boolean;
  reason?: MicrophoneFailure;
  error?: string;
}

export const MIC_GRANTED_ONCE_KEY = "kiru:micPermissionGrantedOnce";
export const PROBE_FRESH_MS = 15_000;

const ERROR_REASONS: Record<string, MicrophoneFailure> = {
  NotFoundError: "device-not-found",
  DevicesNotFoundError: "device-not-found",
  NotReadableError: "device-unavailable",
  TrackStartError: "device-unavailable",
  AbortError: "device-unavailable",
  NotAllowedError: "permission-denied",
  PermissionDeniedError: "permission-denied",
  SecurityError: "permission-denied",
};

export function classifyMicrophoneError(error: unknown): MicrophoneFailure {
  const name = error !== null && typeof error === "object" && typeof (error as { name?: unknown }).name === "string"
    ? (error as { name: string }).name
    : "";
  return Object.hasOwn(ERROR_REASONS, name) ? ERROR_REASONS[name] : "unknown";
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

// Storage may be refused (private mode, quota); the flag is then simply absent.
function setGrantedOnce(): void {
  try {
    window.localStorage.setItem(MIC_GRANTED_ONCE_KEY, "true");
  } catch {
    /* nothing to keep */
  }
}
function clearGrantedOnce(): void {
  try {
    window.localStorage.removeItem(MIC_GRANTED_ONCE_KEY);
  } catch {
    /* nothing to clear */
  }
}
function grantedOnce(): boolean {
  try {
    return window.localStorage.getItem(MIC_GRANTED_ONCE_KEY) === "true";
  } catch {
    return false;
  }
}

let lastProbe: { at: number; result: ProbeResult } | null = null;
let probeInFlight: Promise<ProbeResult> | null = null;

function remember(result: ProbeResult): void {
  lastProbe = { at: Date.now(), result };
}

/** Opens the microphone through the web view and closes it at once. */
async function openAndCloseMicrophone(): Promise<void> {
  const devices = navigator.mediaDevices;
  if (!devices?.getUserMedia) throw Object.assign(new Error("Media devices are not available"), { name: "NotFoundError" });
  const stream = await devices.getUserMedia({ audio: true });
  for (const track of stream.getTracks()) track.stop();
}

async function probe(): Promise<ProbeResult> {
  try {
    await openAndCloseMicrophone();
    setGrantedOnce();
    remember("granted");
    return "granted";
  } catch (error) {
    const reason = classifyMicrophoneError(error);
    const result: ProbeResult = reason === "permission-denied" ? "denied" : reason;
    if (result === "denied") clearGrantedOnce();
    remember(result);
    return result;
  }
}

function sharedProbe(): Promise<ProbeResult> {
  if (probeInFlight) return probeInFlight;
  const running = probe().finally(() => {
    if (probeInFlight === running) probeInFlight = null;
  });
  probeInFlight = running;
  return running;
}

async function permissionQueryState(): Promise<string | null> {
  try {
    const permissions = navigator.permissions;
    if (!permissions?.query) return null;
    const status = await permissions.query({ name: "microphone" });
    return status.state;
  } catch {
    return null;
  }
}

export const permissionsApi = {
  getStatus: async (): Promise<PermissionsStatus> => await invokeCommand<PermissionsStatus>("get_permissions_status"),
  openSettings: async (kind: SettingsPaneKind): Promise<void> => {
    await invokeCommand("open_settings_pane", { kind });
  },
  requestScreenCapture: async (): Promise<boolean> => await invokeCommand<boolean>("request_screen_capture_access"),

  /** Never rejects: a failing native request falls back to the probe. */
  requestMicrophone: async (): Promise<MicrophoneRequestResult> => {
    try {
      const answer = await invokeCommand<boolean | null>("request_microphone_access");
      if (typeof answer === "boolean") {
        if (answer) {
          setGrantedOnce();
          remember("granted");
          return { granted: true };
        }
        clearGrantedOnce();
        remember("denied");
        return { granted: false, reason: "permission-denied" };
      }
    } catch {
      /* fall back to the probe */
    }
    try {
      await openAndCloseMicrophone();
      setGrantedOnce();
      remember("granted");
      return { granted: true };
    } catch (error) {
      const reason = classifyMicrophoneError(error);
      if (reason === "permission-denied") {
        clearGrantedOnce();
        remember("denied");
      } else if (reason !== "unknown") {
        remember(reason);
      }
      return { granted: false, reason, error: errorMessage(error) };
    }
  },

  /** Never rejects. Without a native answer the microphone is opened only when there is reason to. */
  getMicrophoneStatus: async ({ forceProbe = false }: { forceProbe?: boolean } = {}): Promise<MicrophoneStatus> => {
    try {
      const native = await invokeCommand<string>("get_microphone_status");
      if (typeof native === "string" && native !== "unknown") {
        if (native === "granted") setGrantedOnce();
        if (native === "denied") clearGrantedOnce();
        return native as MicrophoneStatus;
      }
    } catch {
      /* fall back to the web view */
    }
    const query = await permissionQueryState();
    if (query === "granted") setGrantedOnce();
    const queryDenied = query === "denied";
    if (!forceProbe && !queryDenied && !grantedOnce()) return "not-determined";
    if (!forceProbe && lastProbe && Date.now() - lastProbe.at < PROBE_FRESH_MS) return lastProbe.result;
    return await sharedProbe();
  },

  /** Ends this process and starts the application again. */
  restart: async (): Promise<void> => {
    await invokeCommand("plugin:process|restart");
  },

  // Older names the screen views use.
  getPermissionsStatus: async (): Promise<PermissionsStatus> => await invokeCommand<PermissionsStatus>("get_permissions_status"),
  requestScreenCaptureAccess: async (): Promise<boolean> => await invokeCommand<boolean>("request_screen_capture_access"),
  openSettingsPane: async (kind: SettingsPaneKind): Promise<void> => {
    await invokeCommand("open_settings_pane", { kind });
  },
};

/** Forgets the page's probe memory (tests start each case afresh). */
export function resetMicrophoneProbeForTests(): void {
  lastProbe = null;
  probeInFlight = null;
}
