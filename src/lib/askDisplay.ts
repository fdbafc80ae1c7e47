import { visionAnswerMarkdown } from "./visionAnswer";

// How the Ask log draws a stored exchange. The question the "Analyze screen"
// button sends is a long instruction for the model; the user pressed a
// button, so the log shows the button's name there (with the capture note
// that follows it). Answers to a screen mark their code, which the log draws
// as code blocks. What is sent and stored stays the message as it is.

interface ShownMessage {
  content: string;
  from: "user" | "assistant";
}

/**
 * The user's words for a question: `analysisLabel` in place of one of the
 * analysis prompts (in any of the given languages) when the question is that
 * prompt alone or that prompt followed by its capture note.
 */
export function shownQuestion(content: string, analysisPrompts: readonly string[], analysisLabel: string): string {
  for (const prompt of analysisPrompts) {
    if (prompt === "" || !content.startsWith(prompt)) continue;
    const rest = content.slice(prompt.length);
    if (rest === "" || rest.startsWith("\n\n[")) return analysisLabel + rest;
  }
  return content;
}

/** The messages as the log draws them; unchanged messages keep their identity. */
export function shownAskMessages<T extends ShownMessage>(
  messages: readonly T[],
  analysisPrompts: readonly string[],
  analysisLabel: string,
): T[] {
  return messages.map((message) => {
    const content =
      message.from === "user"
        ? shownQuestion(message.content, analysisPrompts, analysisLabel)
        : visionAnswerMarkdown(message.content);
    return content === message.content ? message : { ...message, content };
  });
}
