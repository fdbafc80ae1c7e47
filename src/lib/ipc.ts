// The page side of the native shell. The shell injects `window.__KIRU_IPC__`
// into every page of the app's origin before the page's own scripts run;
// everything in the UI reaches native code through these functions.

export type UnlistenFn = () => void;

export interface KiruEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface KiruIpc {
  /** Label of the window this page runs in ("main", "listen", ...). */
  readonly label: string;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: KiruEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __KIRU_IPC__?: KiruIpc;
  }
}

export class IpcUnavailableError extends Error {
  constructor() {
    super("The native bridge is not available in this page");
  }
}

function ipc(): KiruIpc {
  const bridge = window.__KIRU_IPC__;
  if (!bridge) throw new IpcUnavailableError();
  return bridge;
}

export function hasIpc(): boolean {
  return window.__KIRU_IPC__ !== undefined;
}

export function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return ipc().invoke<T>(cmd, args);
}

export function listenEvent<T = unknown>(
  event: string,
  handler: (event: KiruEvent<T>) => void,
): Promise<UnlistenFn> {
  return ipc().listen<T>(event, handler);
}

export function emitEvent(event: string, payload?: unknown): Promise<void> {
  return ipc().emit(event, payload);
}

export function emitEventTo(label: string, event: string, payload?: unknown): Promise<void> {
  return ipc().emitTo(label, event, payload);
}

export function currentWindowLabel(): string {
  return ipc().label;
}
