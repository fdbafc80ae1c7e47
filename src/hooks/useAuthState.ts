import { useEffect, useState } from "react";
import { authApi, withTimeout } from "../lib/api/authApi";
import type { UnlistenFn } from "../lib/ipc";

// Whether the user is signed in, for any view: asks get_auth_state every
// second until signed in (at most 30 asks), and follows the sign-in events.
// A generation counter drops answers that arrive after an event or unmount.

export interface AuthViewState {
  isAuthenticated: boolean;
  isLoading: boolean;
  user: null;
  error: string | null;
}

export const AUTH_POLL_INTERVAL_MS = 1000;
export const AUTH_ASK_LIMIT_MS = 10_000;
export const AUTH_MAX_ATTEMPTS = 30;
export const AUTH_STATE_FAILED = "Failed to get auth state";
export const AUTH_LISTEN_FAILED = "Failed to listen for auth changes";

const INITIAL: AuthViewState = { isAuthenticated: false, isLoading: true, user: null, error: null };

export function useAuthState(): AuthViewState {
  const [state, setState] = useState<AuthViewState>(INITIAL);

  useEffect(() => {
    let generation = 0;
    let timer: ReturnType<typeof setInterval> | null = null;
    let attempts = 0;
    let askOpen: number | null = null;
    let alive = true;

    const stopPolling = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };

    const ask = () => {
      const mine = generation;
      if (askOpen === mine) return;
      askOpen = mine;
      withTimeout(authApi.getAuthState(), AUTH_ASK_LIMIT_MS).then(
        (answer) => {
          if (askOpen === mine) askOpen = null;
          if (!alive || mine !== generation) return;
          const signedIn = answer?.isAuthenticated === true;
          setState({ isAuthenticated: signedIn, isLoading: false, user: null, error: null });
          if (signedIn) stopPolling();
          else attempts += 1;
          if (attempts >= AUTH_MAX_ATTEMPTS) stopPolling();
        },
        () => {
          if (askOpen === mine) askOpen = null;
          if (!alive || mine !== generation) return;
          attempts += 1;
          setState((s) => ({ ...s, isLoading: false, error: AUTH_STATE_FAILED }));
          if (attempts >= AUTH_MAX_ATTEMPTS) stopPolling();
        },
      );
    };

    const startPolling = () => {
      stopPolling();
      attempts = 0;
      ask();
      timer = setInterval(ask, AUTH_POLL_INTERVAL_MS);
    };

    const stops: Promise<UnlistenFn>[] = [
      authApi.onCallbackSuccess(() => {
        generation += 1;
        startPolling();
      }),
      authApi.onCallbackError((message) => {
        generation += 1;
        stopPolling();
        setState((s) => ({ ...s, isLoading: false, error: message }));
      }),
      authApi.onSignedOut(() => {
        generation += 1;
        stopPolling();
        setState({ isAuthenticated: false, isLoading: false, user: null, error: null });
      }),
    ].map((p) =>
      p.catch(() => {
        if (alive) setState((s) => ({ ...s, isLoading: false, error: AUTH_LISTEN_FAILED }));
        return () => {};
      }),
    );
    startPolling();

    return () => {
      alive = false;
      generation += 1;
      stopPolling();
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, []);

  return state;
}
