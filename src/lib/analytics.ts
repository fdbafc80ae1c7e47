import type { BeforeSendFn, CaptureResult, PostHog, PostHogConfig } from "posthog-js";
import { appInfoApi } from "./api/appInfoApi";
import { hasIpc } from "./ipc";
import { logger } from "./logger";
import { redactContext, redactError, redactText, redactValue } from "./redact";

// Anonymous product events and UI error reports. The client library is loaded
// on demand, and only when the build names a project key and an ingestion
// endpoint; without them nothing is sent and every call is a quiet no-op.

export const MAX_EVENT_NAME_LENGTH = 64;
export const MAX_PROPERTIES = 16;
export const MAX_PROPERTY_NAME_LENGTH = 48;
export const MAX_TEXT_VALUE_LENGTH = 120;
/** Events sent while the client is still loading wait here, at most this many. */
const MAX_PENDING_CALLS = 100;

const BLOCKED_NAME_FRAGMENTS = ["email", "token", "password", "prompt", "content", "text"] as const;

export type EventValue = string | number | boolean | null;
export type EventProperties = Record<string, EventValue>;

/** What the UI needs of the analytics client; the real one is posthog-js. */
export interface AnalyticsClient {
  capture(event: string, properties?: Record<string, unknown>): unknown;
  captureException(error: unknown, properties?: Record<string, unknown>): unknown;
  reset(): void;
}

export interface AnalyticsSettings {
  key?: string;
  host?: string;
  /** Loads and configures the client; the default imports posthog-js. */
  loadClient?: (key: string, host: string) => Promise<AnalyticsClient>;
}

interface PendingCall {
  run: (client: AnalyticsClient) => void;
  drop: () => void;
}

type ClientState =
  | { kind: "off" }
  | { kind: "loading"; pending: PendingCall[] }
  | { kind: "ready"; client: AnalyticsClient };

let state: ClientState = { kind: "off" };

declare global {
  interface ImportMetaEnv {
    readonly VITE_ANALYTICS_KEY?: string;
    readonly VITE_ANALYTICS_HOST?: string;
  }
}

export function cleanEventName(name: unknown): string {
  return typeof name === "string" ? name.trim().slice(0, MAX_EVENT_NAME_LENGTH) : "";
}

export function cleanProperties(properties: unknown): EventProperties {
  const cleaned: EventProperties = {};
  if (typeof properties !== "object" || properties === null) return cleaned;
  for (const [rawName, value] of Object.entries(properties as Record<string, unknown>).slice(0, MAX_PROPERTIES)) {
    const name = rawName.trim().slice(0, MAX_PROPERTY_NAME_LENGTH);
    if (name === "") continue;
    const lower = name.toLowerCase();
    if (BLOCKED_NAME_FRAGMENTS.some((fragment) => lower.includes(fragment))) continue;
    if (value === null || typeof value === "boolean" || typeof value === "number") cleaned[name] = value;
    else if (typeof value === "string") cleaned[name] = value.slice(0, MAX_TEXT_VALUE_LENGTH);
  }
  return cleaned;
}

/**
 * Runs `run` with the client now, or once it has loaded; `drop` instead when
 * there is no client, or when `run` throws after waiting for it.
 */
function withClient(run: (client: AnalyticsClient) => void, drop: () => void): void {
  switch (state.kind) {
    case "ready":
      run(state.client);
      return;
    case "loading":
      if (state.pending.length < MAX_PENDING_CALLS) state.pending.push({ run, drop });
      else drop();
      return;
    case "off":
      drop();
  }
}

export function trackEvent(name: string, properties?: Record<string, unknown>): void {
  try {
    const event = cleanEventName(name);
    if (event === "") return;
    const cleaned = cleanProperties(properties);
    logger.debug("📊 PRODUCT_TELEMETRY", { event, properties: cleaned, at: new Date().toISOString() });
    const dropped = () => logger.debug("Telemetry event dropped", { event });
    withClient((client) => {
      try {
        client.capture(event, cleaned);
      } catch {
        dropped();
      }
    }, dropped);
  } catch {
    // Analytics never reaches its caller.
  }
}

export function resetAnalytics(): void {
  const failed = () => logger.debug("Telemetry reset failed");
  try {
    withClient((client) => {
      try {
        client.reset();
      } catch {
        failed();
      }
    }, failed);
  } catch {
    failed();
  }
}

/**
 * Hands an error to the client's exception capture with its message, stack
 * and properties redacted first. A client that throws at once makes this
 * throw, so a caller can report the failure; without a client it does nothing.
 */
export function captureException(error: unknown, properties?: Record<string, unknown>): void {
  const safeError = error instanceof Error ? redactError(error) : new Error(redactText(String(error)));
  const safeProperties = properties === undefined ? undefined : redactContext(properties);
  withClient(
    (client) => {
      client.captureException(safeError, safeProperties);
    },
    () => {},
  );
}

const EXCEPTION_PROPERTY = /^\$exception/;

/** Exceptions the client captures on its own get the same redaction before they are sent. */
export const redactExceptionEvent: BeforeSendFn = (event: CaptureResult | null) => {
  if (!event || event.event !== "$exception") return event;
  const properties = { ...event.properties };
  for (const [name, value] of Object.entries(properties)) {
    // Text rules only: the client's own members (session and window ids, the
    // project key) must survive, so key names are not judged here.
    if (EXCEPTION_PROPERTY.test(name)) properties[name] = redactTexts(value);
  }
  return { ...event, properties };
};

function redactTexts(value: unknown): unknown {
  if (typeof value === "string") return redactText(value);
  if (Array.isArray(value)) return value.map(redactTexts);
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, redactTexts(v)]));
  }
  return redactValue(value);
}

async function appVersion(): Promise<string | undefined> {
  if (!hasIpc()) return undefined;
  try {
    return await appInfoApi.getShellVersion();
  } catch {
    return undefined;
  }
}

async function loadPostHog(key: string, host: string): Promise<AnalyticsClient> {
  const [{ default: posthog }, release] = await Promise.all([import("posthog-js"), appVersion()]);
  const config: Partial<PostHogConfig> = {
    api_host: host,
    person_profiles: "identified_only",
    capture_exceptions: true,
    before_send: redactExceptionEvent,
    // Only what the UI sends on purpose: no page views, clicks or recordings.
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    disable_session_recording: true,
    disable_surveys: true,
  };
  const client: PostHog = posthog.init(key, config) ?? posthog;
  client.register({ environment: "production", ...(release ? { release } : {}) });
  return client;
}

function buildSettings(): AnalyticsSettings {
  return {
    key: import.meta.env.VITE_ANALYTICS_KEY,
    host: import.meta.env.VITE_ANALYTICS_HOST,
  };
}

/**
 * Starts the client once per page. Returns at once; events sent meanwhile are
 * delivered when the client has loaded, or dropped when it cannot load.
 */
export function initAnalytics(settings: AnalyticsSettings = buildSettings()): Promise<void> {
  const key = settings.key?.trim();
  const host = settings.host?.trim();
  if (state.kind !== "off" || !key || !host) return Promise.resolve();
  const loading: ClientState = { kind: "loading", pending: [] };
  state = loading;
  const load = settings.loadClient ?? loadPostHog;
  return load(key, host).then(
    (client) => {
      state = { kind: "ready", client };
      for (const call of loading.pending) {
        try {
          call.run(client);
        } catch {
          call.drop();
        }
      }
    },
    (error: unknown) => {
      state = { kind: "off" };
      logger.debug("Analytics client unavailable", { error: String(error) });
      for (const call of loading.pending) call.drop();
    },
  );
}

/** Forgets the client; for tests, which start each case from a clean page. */
export function shutdownAnalyticsForTests(): void {
  state = { kind: "off" };
}
