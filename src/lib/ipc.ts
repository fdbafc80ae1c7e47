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
  /** `target`: hear only the addressed events of that window label (and those sent to all). */
  listen<T = unknown>(event: string, handler: (event: KiruEvent<T>) => void, target?: string): Promise<UnlistenFn>;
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

/** For any target unless a window label is given. */
export function listenEvent<T = unknown>(
  event: string,
  handler: (event: KiruEvent<T>) => void,
  target?: string,
): Promise<UnlistenFn> {
  return target === undefined ? ipc().listen<T>(event, handler) : ipc().listen<T>(event, handler, target);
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

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
  /** The screen without panels and docks. */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** The page's own window. Sizes and positions are in physical pixels. */
export interface CurrentWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  center(): Promise<void>;
  isVisible(): Promise<boolean>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  setSize(size: PhysicalSize): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  startDragging(): Promise<void>;
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
  /** Events sent to every window or addressed to this one; not those addressed to another window. */
  listen<T = unknown>(event: string, handler: (event: KiruEvent<T>) => void): Promise<UnlistenFn>;
}

function windowOperation<T = void>(op: string, args?: Record<string, unknown>): Promise<T> {
  return invokeCommand<T>(`plugin:window|${op}`, args);
}

export function currentWindow(): CurrentWindow {
  const label = currentWindowLabel();
  const target = { label };
  return {
    label,
    show: () => windowOperation("show", target),
    hide: () => windowOperation("hide", target),
    center: () => windowOperation("center", target),
    isVisible: () => windowOperation<boolean>("is_visible", target),
    innerSize: () => windowOperation<PhysicalSize>("inner_size", target),
    outerPosition: () => windowOperation<PhysicalPosition>("outer_position", target),
    scaleFactor: () => windowOperation<number>("scale_factor", target),
    setSize: (size) => windowOperation("set_size", { ...target, value: { Physical: size } }),
    setPosition: (position) => windowOperation("set_position", { ...target, value: { Physical: position } }),
    startDragging: () => windowOperation("start_dragging", target),
    currentMonitor: () => windowOperation<Monitor | null>("current_monitor", target),
    primaryMonitor: () => windowOperation<Monitor | null>("primary_monitor", target),
    listen: (event, handler) => listenEvent(event, handler, label),
  };
}
