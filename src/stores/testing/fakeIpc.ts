import { vi } from "vitest";
import type { KiruEvent, KiruIpc } from "../../lib/ipc";
import type { SyncChannel } from "../settingsStore";

type Handler = (event: KiruEvent) => void;

/**
 * A stand-in for the shell's bridge: `answer` decides what each command
 * resolves with (throw to reject with the text), events emitted reach every
 * listener of this fake, as the shell's global emit does.
 */
export function installFakeIpc(answer: (cmd: string, args?: Record<string, unknown>) => unknown = () => null) {
  const listeners = new Map<string, Set<Handler>>();
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => answer(cmd, args));
  const emit = vi.fn(async (event: string, payload?: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  });
  const bridge: KiruIpc = {
    label: "main",
    invoke: invoke as KiruIpc["invoke"],
    listen: (async (event: string, handler: Handler) => {
      const set = listeners.get(event) ?? new Set<Handler>();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    }) as KiruIpc["listen"],
    emit,
    emitTo: vi.fn(async () => {}),
  };
  window.__KIRU_IPC__ = bridge;
  return {
    invoke,
    emit,
    /** Calls of one command, their argument objects in order. */
    callsOf: (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args),
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export function removeFakeIpc(): void {
  delete window.__KIRU_IPC__;
}

/**
 * BroadcastChannel stand-ins sharing one bus: a message reaches every other
 * open channel (a clone, as structured cloning would give), never its sender.
 * Messages arrive at once, or with `queued` only when `deliver` is called, as
 * a real channel delivers them later, in order.
 */
export function channelBus({ queued = false } = {}) {
  const open = new Set<SyncChannel>();
  const posted: unknown[] = [];
  const pending: { to: SyncChannel; data: unknown }[] = [];
  const hand = (to: SyncChannel, data: unknown) => {
    if (open.has(to)) to.onmessage?.({ data } as MessageEvent);
  };
  const openChannel = (): SyncChannel => {
    const channel: SyncChannel = {
      onmessage: null,
      postMessage(message) {
        posted.push(message);
        for (const other of [...open]) {
          if (other === channel) continue;
          if (queued) pending.push({ to: other, data: structuredClone(message) });
          else hand(other, structuredClone(message));
        }
      },
      close() {
        open.delete(channel);
      },
    };
    open.add(channel);
    return channel;
  };
  /**
   * Hands the waiting messages over, and those they cause, until none is
   * left or `limit` were handed (then it throws: the windows never settle).
   */
  const deliver = (limit = 200) => {
    for (let handed = 0; pending.length > 0; handed += 1) {
      if (handed === limit) throw new Error(`still sending after ${limit} messages`);
      const next = pending.shift()!;
      hand(next.to, next.data);
    }
  };
  return { openChannel, posted, deliver, openCount: () => open.size };
}
