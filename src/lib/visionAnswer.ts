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
