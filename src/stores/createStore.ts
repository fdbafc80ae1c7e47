import { useSyncExternalStore } from "react";

// A minimal subscribable store with a React hook, so every store of the UI
// has the same shape: `useX()` / `useX(selector)` in views, and
// `useX.getState()`, `useX.setState()`, `useX.subscribe()` elsewhere.

export type SetState<S> = (partial: Partial<S> | ((state: S) => Partial<S>)) => void;
export type GetState<S> = () => S;
export type Listener<S> = (state: S, previous: S) => void;

export interface StoreApi<S> {
  getState: GetState<S>;
  setState: SetState<S>;
  subscribe: (listener: Listener<S>) => () => void;
}

export interface UseStore<S> extends StoreApi<S> {
  (): S;
  /** The selector must return a stable value (a field, not a new object). */
  <T>(selector: (state: S) => T): T;
}

export function createStore<S extends object>(init: (set: SetState<S>, get: GetState<S>) => S): UseStore<S> {
  const listeners = new Set<Listener<S>>();
  let state: S;
  const getState: GetState<S> = () => state;
  const setState: SetState<S> = (partial) => {
    const patch = typeof partial === "function" ? partial(state) : partial;
    const previous = state;
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state, previous);
  };
  const subscribe = (listener: Listener<S>) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  state = init(setState, getState);

  function useStore(): S;
  function useStore<T>(selector: (state: S) => T): T;
  function useStore<T>(selector?: (state: S) => T): S | T {
    const select = selector ?? ((s: S) => s as unknown as T);
    return useSyncExternalStore(subscribe, () => select(state), () => select(state));
  }
  return Object.assign(useStore, { getState, setState, subscribe });
}
