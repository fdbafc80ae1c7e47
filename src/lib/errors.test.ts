import { describe, expect, it } from "vitest";
import { backendErrorMessage, isNetworkError, signInErrorMessage, textChatErrorMessage } from "./errors";

const english = (_key: string, text: string) => text;
const keyOf = (key: string) => key;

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
