// An automatic note's transcript as the session record numbers it: one line
// per line feed (a carriage return before it dropped, a final line feed
// starting no further line), numbered from 0. The listen window writes each
// line as its audio source, a colon, a space and the text; the view shows the
// source as a speaker and the text after it.

export type TranscriptSpeaker = "user" | "remote";

export interface TranscriptLine {
  /** The number citations use. */
  index: number;
  /** The audio source the line names, or null for a line in another form. */
  speaker: TranscriptSpeaker | null;
  /** The line without its source. */
  text: string;
}

const SOURCE = /^(USER|REMOTE): /;

export function transcriptLines(transcript: string): TranscriptLine[] {
  if (transcript === "") return [];
  const lines = transcript.split("\n").map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
  if (transcript.endsWith("\n")) lines.pop();
  return lines.map((line, index) => {
    const source = SOURCE.exec(line);
    if (!source) return { index, speaker: null, text: line };
    return { index, speaker: source[1] === "USER" ? "user" : "remote", text: line.slice(source[0].length) };
  });
}
