// A Vision answer marks its code between ">>>CODE" and "<<<CODE" lines so the
// view can draw code apart from the prose, even while the answer is still
// streaming in.

export type VisionPartType = "text" | "code" | "code-streaming";

export interface VisionPart {
  type: VisionPartType;
  value: string;
}

export const CODE_OPEN = ">>>CODE";
export const CODE_CLOSE = "<<<CODE";

/**
 * The answer cut into prose and code. Prose between blocks is kept as it came
 * (blank stretches dropped); a block's content is trimmed; a block not closed
 * yet at the end is "code-streaming". An empty answer is one empty text part.
 */
export function splitVisionAnswer(answer: string): VisionPart[] {
  const parts: VisionPart[] = [];
  const pushText = (value: string) => {
    if (value.trim() !== "") parts.push({ type: "text", value });
  };
  let at = 0;
  while (at < answer.length) {
    const open = answer.indexOf(CODE_OPEN, at);
    if (open < 0) {
      pushText(answer.slice(at));
      break;
    }
    pushText(answer.slice(at, open));
    const bodyStart = open + CODE_OPEN.length;
    const close = answer.indexOf(CODE_CLOSE, bodyStart);
    if (close < 0) {
      parts.push({ type: "code-streaming", value: answer.slice(bodyStart).trim() });
      break;
    }
    parts.push({ type: "code", value: answer.slice(bodyStart, close).trim() });
    at = close + CODE_CLOSE.length;
  }
  return parts.length === 0 ? [{ type: "text", value: "" }] : parts;
}

/** A fence no line of `code` can close early: longer than its longest run of backticks. */
function fenceFor(code: string): string {
  let longest = 0;
  for (const run of code.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

/**
 * The answer as Markdown, each marked block a fenced code block, so a view
 * that draws Markdown shows the code the way the Vision view does. An answer
 * without markers comes back unchanged; a block still streaming is left
 * unfenced at its end, which the renderer draws as an open code block.
 */
export function visionAnswerMarkdown(answer: string): string {
  if (!answer.includes(CODE_OPEN)) return answer;
  return splitVisionAnswer(answer)
    .map((part) => {
      if (part.type === "text") return part.value.trim();
      const fence = fenceFor(part.value);
      return part.type === "code" ? `${fence}\n${part.value}\n${fence}` : `${fence}\n${part.value}`;
    })
    .filter((block) => block !== "")
    .join("\n\n");
}
