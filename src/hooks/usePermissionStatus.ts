import { useCallback, useEffect, useRef, useState } from "react";
import { withTimeout } from "../lib/api/authApi";
import { permissionsApi, type MicrophoneStatus } from "../lib/api/permissionsApi";

// Polls the privacy grants. Only the latest check's answer is applied: a
// forced check (refresh) wins over an older one still on its way, and a poll
// never starts while another check is in flight.

export const PERMISSION_CHECK_LIMIT_MS = 10_000;
export const PERMISSION_POLL_MS = 2000;

export interface PermissionsState {
  screen?: string;
  accessibility?: string;
  microphone?: MicrophoneStatus;
  platform?: string;
}

export interface PermissionStatusView {
  canContinue: boolean;
  permissions: PermissionsState;
  loading: boolean;
  error: boolean;
  refresh: () => Promise<void>;
}

/** Whether every grant this platform needs is present; only macOS asks for screen and accessibility. */
export function grantsComplete(p: PermissionsState): boolean {
  const mac = p.platform === "darwin";
  return (!mac || p.screen === "granted") && p.microphone === "granted" && (!mac || p.accessibility === "granted");
}

export function usePermissionStatus(poll = true, intervalMs = PERMISSION_POLL_MS): PermissionStatusView {
  const [permissions, setPermissions] = useState<PermissionsState>({});
  const [loading, setLoading] = useState(true);
  const [canContinue, setCanContinue] = useState(false);
  const [error, setError] = useState(false);
  const sequence = useRef(0);
  const mounted = useRef(true);
  const inFlight = useRef<number | null>(null);

  const check = useCallback(async (force: boolean): Promise<void> => {
    if (!mounted.current) return;
    if (!force && inFlight.current !== null) return;
    sequence.current += 1;
    const id = sequence.current;
    inFlight.current = id;
    const counts = () => mounted.current && sequence.current === id;
    setLoading(true);
    try {
      const [status, microphone] = await withTimeout(
        Promise.all([permissionsApi.getStatus(), permissionsApi.getMicrophoneStatus({ forceProbe: force })]),
        PERMISSION_CHECK_LIMIT_MS,
      );
      if (!counts()) return;
      const next: PermissionsState = {
        screen: status?.screen,
        accessibility: status?.accessibility,
        microphone,
        platform: status?.platform,
      };
      setError(false);
      setPermissions(next);
      setCanContinue(grantsComplete(next));
      setLoading(false);
    } catch {
      if (!counts()) return;
      setError(true);
      setCanContinue(false);
      setPermissions((previous) => ({
        platform: previous.platform,
        screen: "unknown",
        accessibility: "unknown",
        microphone: "unknown",
      }));
    } finally {
      if (counts()) {
        inFlight.current = null;
        setLoading(false);
      }
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void check(false);
    const timer = poll
      ? setInterval(() => {
          if (document.visibilityState !== "hidden") void check(false);
        }, intervalMs)
      : undefined;
    return () => {
      mounted.current = false;
      sequence.current += 1;
      inFlight.current = null;
      if (timer !== undefined) clearInterval(timer);
    };
  }, [check, poll, intervalMs]);

  const refresh = useCallback(() => check(true), [check]);
  return { canContinue, permissions, loading, error, refresh };
}
