// Secrets never leave a log line or an error report. The same rules serve the
// console logger and everything handed to the analytics client.

export const REDACTED = "[REDACTED]";
export const MAX_REDACTION_DEPTH = 6;

const TEXT_RULES: ReadonlyArray<readonly [RegExp, string]> = [
  // Authorization header values.
  [/\bBearer\s+[A-Za-z0-9\-._~+/]+=*/gi, "Bearer [REDACTED]"],
  // Compact JSON Web Tokens: the header segment always starts with the encoding of `{"`.
  [/eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*/g, "[REDACTED_JWT]"],
  // The AI provider's secret keys; not inside a longer word ("task-...").
  [/(?<![A-Za-z0-9])sk-[A-Za-z0-9_-]{12,}/g, "[REDACTED_API_KEY]"],
  // Tokens carried in URLs.
  [/\b(access_token|refresh_token|token)=[^&\s]+/gi, "$1=[REDACTED]"],
];

const SENSITIVE_KEY_FRAGMENTS = [
  "token",
  "password",
  "secret",
  "authorization",
  "cookie",
  "session",
  "apikey",
  "api_key",
  "refresh",
  "access",
] as const;

export type LogContext = Record<string, unknown>;

export function redactText(text: string): string {
  let out = text;
  for (const [pattern, replacement] of TEXT_RULES) out = out.replace(pattern, replacement);
  return out;
}

export function isSensitiveKey(key: string): boolean {
  const lower = key.toLowerCase();
  return SENSITIVE_KEY_FRAGMENTS.some((fragment) => lower.includes(fragment));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return Object.prototype.toString.call(value) === "[object Object]";
}

/** Walks a value depth first; the value itself is at `depth`, its members one deeper. */
export function redactValue(value: unknown, depth = 0): unknown {
  if (value === undefined || value === null) return value;
  if (depth > MAX_REDACTION_DEPTH) return "[max-depth]";
  switch (typeof value) {
    case "string":
      return redactText(value);
    case "number":
    case "boolean":
      return value;
    case "bigint":
      return value.toString();
  }
  if (Array.isArray(value)) return value.map((item) => redactValue(item, depth + 1));
  if (value instanceof Error) {
    return {
      name: redactText(value.name),
      message: redactText(value.message),
      stack: value.stack === undefined ? undefined : redactText(value.stack),
    };
  }
  if (isRecord(value)) {
    const copy: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) {
      copy[key] = isSensitiveKey(key) ? REDACTED : redactValue(member, depth + 1);
    }
    return copy;
  }
  // A Date, a symbol or a function: its own text, redacted like any other.
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- plain records were copied above
  return redactText(String(value));
}

/** A redacted context is always a record: anything else is wrapped as `{data}`. */
export function redactContext(context: unknown): LogContext {
  const redacted = redactValue(context);
  return isRecord(redacted) ? redacted : { data: redacted };
}

/** A copy of an error whose message and stack carry no secrets. */
export function redactError(error: Error): Error {
  const copy = new Error(redactText(error.message));
  copy.name = error.name;
  copy.stack = error.stack === undefined ? undefined : redactText(error.stack);
  return copy;
}
