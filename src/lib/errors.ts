import { i18n, resolveLanguage, translate } from "../i18n";

// The user's words for backend and chat failures. Command failures reach the
// page as plain texts (a code, a backend error text, a client's description),
// so these look for what they recognise inside the text.

type Lookup = (key: string, english: string) => string;

const pageLanguage: Lookup = (key, english) => translate(resolveLanguage(i18n.language), "errors", key, english);

export const backendErrorMessages = [
  { code: "CLAUDE_UNAUTHORIZED", key: "claude_unauthorized", text: "Claude authentication failed. Please try again." },
  {
    code: "CLAUDE_RATE_LIMITED",
    key: "claude_rate_limited",
    text: "Claude is temporarily rate limited. Please try again shortly.",
  },
  {
    code: "CLAUDE_REQUEST_REJECTED",
    key: "claude_request_rejected",
    text: "Claude could not process this request. Please try again.",
  },
  { code: "CLAUDE_UNAVAILABLE", key: "claude_unavailable", text: "Claude is temporarily unavailable. Please try again." },
  { code: "QUOTA_EXCEEDED", key: "quota_exceeded", text: "You have reached your available AI quota." },
  { code: "UNAUTHORIZED", key: "unauthorized", text: "Your session has expired. Please sign in again." },
] as const;

const NETWORK_WORDS = ["network", "fetch failed", "timeout", "timed out", "econnrefused", "enotfound", "failed to fetch"];

/**
 * The text of an error object (or of a record with a text `message`), else
 * the value as text; nothing, or another object, gives "" (so the caller's
 * own words show rather than "[object Object]").
 */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (typeof error === "number" || typeof error === "boolean" || typeof error === "bigint") return String(error);
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    return typeof message === "string" ? message : "";
  }
  return "";
}

/** The message of the first backend code the text names, or null. */
export function backendErrorMessage(text: string, lookup: Lookup = pageLanguage): string | null {
  if (text === "") return null;
  const upper = text.trim().toUpperCase();
  const row =
    backendErrorMessages.find((r) => r.code === text) ??
    backendErrorMessages.find((r) => r.code === upper) ??
    backendErrorMessages.find((r) => upper.includes(r.code));
  return row ? lookup(row.key, row.text) : null;
}

export function isNetworkError(text: string): boolean {
  const lower = text.toLowerCase();
  return NETWORK_WORDS.some((word) => lower.includes(word));
}

/** What the user reads when a typed question could not be answered. */
export function textChatErrorMessage(error: unknown, lookup: Lookup = pageLanguage): string {
  const text = errorText(error);
  const backend = backendErrorMessage(text, lookup);
  if (backend !== null) return backend;
  if (isNetworkError(text))
    return lookup("network_unreachable", "Unable to connect right now. Check your internet connection.");
  return lookup("text_send_failed", "Error sending the message.");
}

const signInLanguage: Lookup = (key, english) => translate(resolveLanguage(i18n.language), "auth_flow", key, english);

/** What the sign-in view shows for a failed code exchange or deep link. */
export function signInErrorMessage(
  error: unknown,
  lookup: Lookup = signInLanguage,
  networkLookup: Lookup = pageLanguage,
): string {
  const failed = lookup("failed", "Could not confirm sign-in. Please try again.");
  const text = errorText(error).trim();
  if (text === "") return failed;
  if (isNetworkError(text))
    return networkLookup("network_unreachable", "Unable to connect right now. Check your internet connection.");
  return `${failed} (${text})`;
}

/** What the answer area shows for a failed answer. */
export function listenAnswerErrorMessage(text: string, lookup: Lookup = pageLanguage): string {
  const generic = () => lookup("listen_answer_error", "An error occurred during the response.");
  if (text === "") return generic();
  if (isNetworkError(text))
    return lookup("network_unreachable", "Unable to connect right now. Check your internet connection.");
  if (text.toLowerCase().includes("quota")) return lookup("listen_feature_quota_reached", "Quota reached for this feature.");
  return generic();
}

/** What the start toast says for the core's start failure. */
export function listenStartErrorMessage(code: string, lookup: Lookup = pageLanguage): string {
  const failed = () => lookup("listen_start_failed", "Failed to start Listen.");
  if (code === "") return failed();
  if (code === "quota_exceeded" || code === "QUOTA_EXCEEDED") return lookup("listen_quota_exceeded", "Your Listen quota is reached.");
  if (code === "system_audio_start_failed")
    return lookup("listen_system_audio_failed", "System audio couldn't start. Check permissions then retry.");
  if (code === "mic_capture_start_failed")
    return lookup("listen_mic_capture_failed", "Couldn't start the microphone. Check permissions then retry.");
  if (code === "already_listening") return lookup("listen_already_active", "Listen is already active.");
  const backend = backendErrorMessage(code, lookup);
  if (backend !== null) return backend;
  if (code.includes("VALIDATION_ERROR") || code.includes("PAYLOAD_TOO_LARGE"))
    return lookup(
      "listen_context_rejected",
      "The server rejected the Listen settings or context. Try with less context or fewer documents. If it still fails, contact support.",
    );
  if (code.includes("OPENAI_REALTIME_SESSION_ERROR"))
    return lookup("listen_openai_unavailable", "OpenAI's realtime service is having issues right now. Please try again in a moment.");
  if (code.startsWith("Token validation failed"))
    return lookup("listen_session_check_failed", "Couldn't verify your session. Try signing out and back in.");
  if (code.startsWith("websocket_connect_failed"))
    return lookup("listen_connection_failed", "Couldn't connect to the AI service. Check your connection and try again.");
  if (isNetworkError(code)) return lookup("network_unreachable", "Unable to connect right now. Check your internet connection.");
  return failed();
}
