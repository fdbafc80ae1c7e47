// Answers given in translation mode carry labelled sections; the window shows
// the original part in the answer column and the translated part beside it.

const ALL_LABELS = ["ORIGINAL_QUESTION", "ORIGINAL_ANSWER", "TRANSLATED_QUESTION", "TRANSLATED_ANSWER", "ORIGINAL", "TRANSLATION"] as const;
type Label = (typeof ALL_LABELS)[number] | "ANSWER";

const STOPS: Record<Label, readonly string[]> = {
  ORIGINAL_QUESTION: ALL_LABELS,
  ORIGINAL_ANSWER: ALL_LABELS,
  TRANSLATED_QUESTION: ALL_LABELS,
  TRANSLATED_ANSWER: ALL_LABELS,
  ORIGINAL: ["TRANSLATION"],
  TRANSLATION: [],
  ANSWER: [],
};

interface Header {
  label: string;
  start: number;
  end: number;
}

// A header line: start of text or after a newline; spaces, "**", "[", the
// label, "]", "**", ":", white space and at most one newline, each optional.
// The label must be marked ("]", "**" or ":") or end its line, so an answer
// whose first word happens to be "Answer" or "Original" keeps its text.
const HEADER = /(^|\n)[ \t]*(?:\*\*)?\[?([A-Za-z_]+)(?=\]|\*\*|:|[ \t]*(?:\n|$))\]?(?:\*\*)?:?[ \t]*\n?/g;

function headers(text: string): Header[] {
  const out: Header[] = [];
  HEADER.lastIndex = 0;
  for (let m = HEADER.exec(text); m !== null; m = HEADER.exec(text)) {
    const label = m[2].toUpperCase();
    const start = m.index + m[1].length;
    if ((ALL_LABELS as readonly string[]).includes(label) || label === "ANSWER") out.push({ label, start, end: HEADER.lastIndex });
    // A header consumed its newline: let the next line be read as a header too.
    if (HEADER.lastIndex > 0 && text[HEADER.lastIndex - 1] === "\n") HEADER.lastIndex -= 1;
    if (m[0].length === 0) HEADER.lastIndex += 1;
  }
  return out;
}

/** The trimmed content of the first section with `label`, or null. */
export function section(text: string, label: Label): string | null {
  const list = headers(text);
  const at = list.findIndex((h) => h.label === label);
  if (at < 0) return null;
  const stops = STOPS[label];
  const next = list.slice(at + 1).find((h) => stops.includes(h.label));
  return text.slice(list[at].end, next ? next.start : text.length).trim();
}

/** The ANSWER rule: its section when the text has one, else the whole text; trimmed. */
export function answerPart(text: string): string {
  return section(text, "ANSWER") ?? text.trim();
}

export function originalAnswer(text: string): string | null {
  return section(text, "ORIGINAL_ANSWER") ?? section(text, "ORIGINAL");
}

export function translatedAnswer(text: string): string | null {
  return section(text, "TRANSLATED_ANSWER") ?? section(text, "TRANSLATION");
}

/** What the answer column shows: with a translation language the original part only. */
export function mainAnswerText(text: string, language: string | null): string {
  if (!language) return answerPart(text);
  return answerPart(originalAnswer(text) ?? "");
}

export function translatedAnswerText(text: string): string {
  return answerPart(translatedAnswer(text) ?? "");
}
