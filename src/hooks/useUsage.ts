import { useCallback, useEffect, useRef, useState } from "react";
import { authApi, sessionToken } from "../lib/api/authApi";
import { usageApi } from "../lib/api/usageApi";
import { errorText } from "../lib/errors";
import type { UnlistenFn } from "../lib/ipc";
import { logger } from "../lib/logger";
import { globalUsageSummary, normalizeUsage, type UsageData } from "../lib/usageMath";
import { useAuthState } from "./useAuthState";

// The usage figures of one view: fetched once signed-in state is known,
// kept in step with every window by "usage:updated", cleared on sign-out,
// and refreshed when the window comes back to the front.

export interface UsageState {
  isLoading: boolean;
  data: UsageData | null;
  error: string | null;
}

export const USAGE_UNAVAILABLE = "Usage data is not available yet";
export const FOCUS_REFRESH_DELAY_MS = 250;

function unavailable(result: unknown): boolean {
  const object = result as { allowed?: unknown; reason?: unknown } | null;
  return object !== null && typeof object === "object" && object.allowed === false && object.reason === "usage_unavailable";
}

// A window shows its figures in several places (the quota line, the banner),
// each with its own state. They ask at the same moments (mount, focus), so
// one request for the same token serves every ask made while it runs: the
// backend is asked once per window, not once per place.
const pending = new Map<string | null, Promise<unknown>>();
function refreshOnce(token: string | null): Promise<unknown> {
  let request = pending.get(token);
  if (request === undefined) {
    request = usageApi.refreshUsageData(token).finally(() => pending.delete(token));
    pending.set(token, request);
  }
  return request;
}

export function useUsage() {
  const auth = useAuthState();
  const [state, setState] = useState<UsageState>({ isLoading: true, data: null, error: null });
  const alive = useRef(true);

  const take = useCallback((result: unknown) => {
    if (!alive.current) return;
    if (result === null || result === undefined || unavailable(result)) {
      setState({ isLoading: false, data: null, error: unavailable(result) ? USAGE_UNAVAILABLE : null });
      return;
    }
    setState({ isLoading: false, data: normalizeUsage(result), error: null });
  }, []);

  const fail = useCallback((error: unknown, when: "initial fetch" | "refresh") => {
    const text = errorText(error);
    if (text.includes('"reason":"expired"')) {
      logger.info(`🔒 useUsage: session expired on ${when}, signing out`);
      authApi.signOut().catch((e: unknown) => logger.error("useUsage: sign-out after an expired session failed", {}, e));
      return;
    }
    if (alive.current) setState((s) => ({ ...s, isLoading: false, error: text || "Unknown error" }));
  }, []);

  const refreshUsage = useCallback(async () => {
    setState((s) => ({ ...s, isLoading: true }));
    try {
      const token = await sessionToken();
      take(await refreshOnce(token));
    } catch (error) {
      fail(error, "refresh");
    }
  }, [fail, take]);

  useEffect(() => {
    alive.current = true;
    const stops: Promise<UnlistenFn>[] = [
      usageApi.onUsageUpdated((payload) => {
        logger.info("🔔 useUsage: usage:updated event");
        if (alive.current) setState({ isLoading: false, data: normalizeUsage(payload), error: null });
      }),
      authApi.onSignedOut(() => {
        logger.info("👋 useUsage: auth:signed-out event");
        if (alive.current) setState({ isLoading: false, data: null, error: null });
      }),
    ].map((p) => p.catch(() => () => {}));
    return () => {
      alive.current = false;
      stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
    };
  }, []);

  useEffect(() => {
    if (auth.isLoading) return;
    let current = true;
    setState((s) => ({ ...s, isLoading: true }));
    void (async () => {
      try {
        const token = await sessionToken();
        const result = token !== null ? await refreshOnce(token) : await usageApi.getUsageData();
        logger.info("🔍 useUsage: initial fetch usage", { available: result !== null && !unavailable(result) });
        if (current) take(result);
      } catch (error) {
        if (current) fail(error, "initial fetch");
      }
    })();
    return () => {
      current = false;
    };
  }, [auth.isLoading, auth.isAuthenticated, fail, take]);

  useEffect(() => {
    if (!auth.isAuthenticated) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const schedule = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void refreshUsage();
      }, FOCUS_REFRESH_DELAY_MS);
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") schedule();
    };
    window.addEventListener("focus", schedule);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener("focus", schedule);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [auth.isAuthenticated, refreshUsage]);

  const data = state.data;
  const quotaRow = (feature: string, period: string) => {
    const list = (data?.quotas as Record<string, unknown> | undefined)?.[period];
    if (!Array.isArray(list)) return null;
    return (list.find((row) => (row as { feature?: unknown })?.feature === feature) as Record<string, unknown> | undefined) ?? null;
  };

  return {
    ...state,
    isAuthenticated: auth.isAuthenticated,
    authLoading: auth.isLoading,
    refreshUsage,
    getTokensRemaining: () => globalUsageSummary(data).remaining,
    getTokensUsage: () => (data?.tokens as Record<string, unknown> | undefined) ?? null,
    getQuotaUsage: quotaRow,
    getQuotaRemaining: (feature: string, period: string) => {
      const remaining = quotaRow(feature, period)?.remaining;
      return typeof remaining === "number" ? remaining : 0;
    },
  };
}

export type Usage = ReturnType<typeof useUsage>;
