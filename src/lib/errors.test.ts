import { describe, expect, it } from "vitest";
import {
  backendErrorMessage,
  errorText,
  isNetworkError,
  listenAnswerErrorMessage,
  listenStartErrorMessage,
  signInErrorMessage,
  textChatErrorMessage,
} from "./errors";

const english = (_key: string, text: string) => text;
const keyOf = (key: string) => key;

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["an error", new Error("disk full"), "disk full"],
    ["a string", "refused", "refused"],
    ["a number", 404, "404"],
    ["a record with a text message", { message: "QUOTA_EXCEEDED" }, "QUOTA_EXCEEDED"],
    ["a record without one", { code: 3 }, ""],
    ["nothing", null, ""],
  ])("%s", (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe("chat failure texts", () => {
  it.each([
    ["exact code", "QUOTA_EXCEEDED", "quota_exceeded"],
    ["lower case with blanks", "  claude_unavailable ", "claude_unavailable"],
    ["Claude code wins over the session code", "CLAUDE_UNAUTHORIZED (401 Unauthorized)", "claude_unauthorized"],
    ["backend error text naming the status", "Chat API error: 401 Unauthorized — nope", "unauthorized"],
    ["stream time-out", "Response timed out: no data received for 30s", "network_unreachable"],
    ["refused connection", "Couldn't connect to server: ECONNREFUSED", "network_unreachable"],
    ["anything else", "boom", "text_send_failed"],
    ["nothing", undefined, "text_send_failed"],
  ])("%s", (_name, text, key) => {
    expect(textChatErrorMessage(text, keyOf)).toBe(key);
  });

  it("an error object gives its message", () => {
    expect(textChatErrorMessage(new Error("CLAUDE_REQUEST_REJECTED"), english)).toBe(
      "Claude could not process this request. Please try again.",
    );
  });

  it("empty text names no code; network words are case-blind", () => {
    expect(backendErrorMessage("", english)).toBeNull();
    expect(isNetworkError("Failed To Fetch")).toBe(true);
    expect(isNetworkError("bad request")).toBe(false);
  });
});

describe("signInErrorMessage", () => {
  it.each([
    ["no text", "", "Could not confirm sign-in. Please try again."],
    ["a network failure", "error sending request: Connection refused (ECONNREFUSED)", "Unable to connect right now. Check your internet connection."],
    ["an incomplete link", "Token ou code manquant dans l'URL", "Could not confirm sign-in. Please try again. (Token ou code manquant dans l'URL)"],
  ])("%s", (_name, text, expected) => {
    expect(signInErrorMessage(text, english, english)).toBe(expected);
  });
});

describe("listen failure texts", () => {
  it.each([
    ["", "listen_start_failed"],
    ["quota_exceeded", "listen_quota_exceeded"],
    ["QUOTA_EXCEEDED", "listen_quota_exceeded"],
    ["system_audio_start_failed", "listen_system_audio_failed"],
    ["mic_capture_start_failed", "listen_mic_capture_failed"],
    ["already_listening", "listen_already_active"],
    ["UNAUTHORIZED: session expired (401 Unauthorized)", "unauthorized"],
    ["VALIDATION_ERROR: bad context (400 Bad Request)", "listen_context_rejected"],
    ["PAYLOAD_TOO_LARGE (413 Payload Too Large)", "listen_context_rejected"],
    ["OPENAI_REALTIME_SESSION_ERROR: upstream (502 Bad Gateway)", "listen_openai_unavailable"],
    ["Token validation failed: 500", "listen_session_check_failed"],
    ["websocket_connect_failed: refused", "listen_connection_failed"],
    ["error sending request: operation timed out", "network_unreachable"],
    ["something odd", "listen_start_failed"],
  ])("start failure %j", (code, key) => {
    expect(listenStartErrorMessage(code, keyOf)).toBe(key);
  });

  it.each([
    ["", "listen_answer_error"],
    ["fetch failed", "network_unreachable"],
    ["Quota exhausted for this feature", "listen_feature_quota_reached"],
    ["model refused", "listen_answer_error"],
  ])("answer failure %j", (text, key) => {
    expect(listenAnswerErrorMessage(text, keyOf)).toBe(key);
  });
});
