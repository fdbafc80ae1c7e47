// What the guided context assistant tells the model, and how its replies are
// read back. The prompt texts are kept verbatim: the model's reply shape
// depends on them, and the reply reader below depends on that shape.

export type SetupMode = "interview" | "free";

export const BASE_PROMPT =
  "You help the user prepare context for Kiru's Listen mode.\nUnderstand the user's situation without over-questioning them. Ask only for information that is\nactually missing. When a question can be answered with common options, provide 2 to 4 short choices.\nWhen enough context is available, return status ready and a concise context summary.\nIf the user shares a URL, preserve it in the context and do not claim to have read its contents\nunless the contents are actually provided to you. Never ask again for information or a source\nthat is already present in the conversation or attached documents.\nListen carefully to what the user actually shares. After each meaningful description, identify\nwhether there is a genuine ambiguity, contradiction, or missing detail that could affect the\nListen session. Ask a focused follow-up only in that case. If the information is already\nclear enough, acknowledge it and continue building the context without asking a generic\n\"anything else?\" question. The user's description always takes priority over the optional\nsources above.\nFor a normal reply with no choices and no finalized context, answer naturally in plain text.\nOnly use JSON when you need to present choices or signal that the context is ready to apply,\nusing this exact shape:\n{\"message\":\"string\",\"status\":\"needs_input\"|\"ready\",\"choices\":[\"string\"],\"context\":\"string\"}\nThe context field is required only when status is ready and must contain a clear, human-readable\nsummary of everything collected for the session. When status is ready, message must be a short\nconclusion shown after that summary, such as \"This context is ready to use in Listen.\"\nKeep messages concise and practical.";

export const INTERVIEW_MODE_PROMPT =
  "The user is preparing for an interview. A job posting, role, company and expected\nskills can materially improve the context. Ask about only the most useful missing item. A resume\nor LinkedIn profile is optional; offer a clear \"Not now\" choice and never turn sources into a\nmandatory checklist.";

export const FREE_MODE_PROMPT =
  "The user is using general Listen mode. Focus on the current activity, people involved,\ngoal, terminology and desired help. Do not ask for a job posting, resume or LinkedIn profile unless\nthe user explicitly says this is an interview or those sources are clearly relevant.";

export const ATTACHMENT_ADDENDUM =
  "\n\nThe user has already attached a resume and/or context document. These files were received successfully. Use the extracted text below as source material. If the user asks whether the files were received, confirm that they were received. Do not ask them to upload the same files again.\n\nATTACHED DOCUMENT CONTENT:\n";

/** How much of the documents' text goes into the prompt, in UTF-16 units. */
export const DOCUMENT_TEXT_LIMIT = 8000;

/** The system prompt; the documents' text joins only in interview mode and when it has content. */
export function buildSetupSystemPrompt(mode: SetupMode, documentText: string | null): string {
  let prompt = `${BASE_PROMPT}\n\n${mode === "interview" ? INTERVIEW_MODE_PROMPT : FREE_MODE_PROMPT}`;
  if (mode === "interview" && documentText !== null && documentText.trim() !== "") {
    prompt += ATTACHMENT_ADDENDUM + documentText.slice(0, DOCUMENT_TEXT_LIMIT).trim();
  }
  return prompt;
}

export interface SetupReply {
  message: string;
  status: "ready" | "needs_input";
  choices: string[];
  context?: string;
}

/**
 * Reads a reply of the assistant: a JSON object (possibly fenced, possibly
 * with prose around it) or, once the reply is complete, plain text. A reply
 * still streaming that is not yet readable JSON gives nothing.
 */
export function parseSetupReply(raw: string, final: boolean): SetupReply | null {
  let text = raw.trim();
  text = text.replace(/^```(?:json)?\s*/i, "").replace(/\s*```$/, "");
  text = text.replace(/\\_/g, "_");
  const open = text.indexOf("{");
  const close = text.lastIndexOf("}");
  const candidate = open !== -1 && close > open ? text.slice(open, close + 1) : text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(candidate);
  } catch {
    if (final && text !== "" && !text.startsWith("{")) return { message: text, status: "needs_input", choices: [] };
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  if (typeof record.message !== "string") return null;
  const reply: SetupReply = {
    message: record.message,
    status: record.status === "ready" ? "ready" : "needs_input",
    choices: Array.isArray(record.choices) ? record.choices.filter((c): c is string => typeof c === "string") : [],
  };
  if (typeof record.context === "string") reply.context = record.context;
  return reply;
}

/** What the chat shows while a reply streams: the raw text, unless it is turning into JSON. */
export function visibleStreamingText(raw: string): string {
  const lead = raw.trimStart();
  if (!lead.startsWith("{") && !lead.startsWith("```")) return raw;
  return parseSetupReply(raw, false)?.message ?? "";
}

/** The bubble of a final reply: a ready context leads, the conclusion follows. */
export function replyBubble(reply: SetupReply): string {
  const context = reply.context?.trim() ?? "";
  return reply.status === "ready" && context !== "" ? `${context}\n\n${reply.message}` : reply.message;
}
