// While an answer streams, its last block is often cut in the middle of a
// span: "**bo", "`cod", "[link](https://exa". Drawn as it stands, the
// markers would show as raw text and then jump into formatting when the
// closing half arrives. These helpers close what is still open, so the block
// is drawn as if it were finished.

const LINE_STARTS_SPAN_GROUP = /^\s*(?:[-*+]\s|\d{1,9}[.)]\s|#{1,6}\s|>|\|)/;

/** Inline spans never cross a list item, a heading, a quote or a table row: only the last of those counts. */
function lastSpanGroupStart(text: string): number {
  const lines = text.split("\n");
  let offset = text.length;
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    offset -= lines[index].length;
    if (LINE_STARTS_SPAN_GROUP.test(lines[index])) return offset;
    if (index > 0 && lines[index - 1].trim() === "") return offset;
    offset -= 1; // the line break before this line
  }
  return 0;
}

const isBlank = (char: string | undefined) => char === undefined || /\s/.test(char);
const isWordChar = (char: string | undefined) => char !== undefined && /[\p{L}\p{N}]/u.test(char);

function runLength(text: string, index: number): number {
  let end = index;
  while (text[end] === text[index]) end += 1;
  return end - index;
}

/** Where the next run of exactly `length` backticks starts, or -1. */
function findBacktickRun(text: string, from: number, length: number): number {
  for (let index = text.indexOf("`", from); index !== -1; index = text.indexOf("`", index)) {
    const run = runLength(text, index);
    if (run === length) return index;
    index += run;
  }
  return -1;
}

interface Scan {
  /** Markers to append, innermost first. */
  closers: string;
  /** Where a trailing half-typed opener starts; the text is cut there. */
  cutAt: number;
}

function scanSpans(text: string): Scan {
  const open: string[] = [];
  const closeAll = () => [...open].reverse().join("");
  let index = 0;
  while (index < text.length) {
    const char = text[index];
    if (char === "\\") {
      index += 2;
      continue;
    }
    if (char === "`") {
      const run = runLength(text, index);
      const end = findBacktickRun(text, index + run, run);
      if (end === -1) {
        // Everything after an unmatched backtick run is code.
        if (index + run >= text.length) return { closers: closeAll(), cutAt: index };
        return { closers: "`".repeat(run) + closeAll(), cutAt: text.length };
      }
      index = end + run;
      continue;
    }
    if (text.startsWith("$$", index)) {
      const end = text.indexOf("$$", index + 2);
      if (end === -1) {
        if (index + 2 >= text.length) return { closers: closeAll(), cutAt: index };
        return { closers: "$$" + closeAll(), cutAt: text.length };
      }
      index = end + 2;
      continue;
    }
    if (char === "*" || char === "_" || char === "~") {
      const run = runLength(text, index);
      const before = text[index - 1];
      const after = text[index + run];
      if (after === undefined && isBlank(before)) return { closers: closeAll(), cutAt: index };
      // An underscore inside a word (snake_case) is no emphasis.
      const canOpen = !isBlank(after) && (char !== "_" || !isWordChar(before));
      const canClose = !isBlank(before) && (char !== "_" || !isWordChar(after));
      const markers = char === "~" ? (run >= 2 ? ["~~"] : []) : run >= 3 ? [char + char, char] : [char.repeat(run)];
      for (const marker of markers) {
        const openAt = open.lastIndexOf(marker);
        if (canClose && openAt !== -1) open.splice(openAt, 1);
        else if (canOpen) open.push(marker);
      }
      index += run;
      continue;
    }
    index += 1;
  }
  return { closers: closeAll(), cutAt: text.length };
}

/** A link or image whose address is still arriving: `[text](https://exa`. */
const OPEN_LINK_TARGET = /(!?)\[[^\]\n]*\]\([^)\s]*$/;

/**
 * Closes the spans left open at the end of a block's Markdown: emphasis,
 * strike-through, code, `$$` formulas and a link whose address is not
 * finished. An image whose address is not finished is left out rather than
 * fetched from half an address. A lone opener at the very end is dropped.
 */
export function closeUnfinishedMarkdown(markdown: string): string {
  // A paragraph followed by "-" or "=" would briefly read as a heading underline
  // while a list item or a rule is still being typed.
  let text = markdown.replace(/\s+$/, "").replace(/\n {0,3}[-=]{1,2}$/, "");
  const groupStart = lastSpanGroupStart(text);
  let group = text.slice(groupStart);
  let linkCloser = "";
  const link = OPEN_LINK_TARGET.exec(group);
  if (link && link[1] === "!") group = group.slice(0, link.index);
  else if (link) linkCloser = ")";
  const { closers, cutAt } = scanSpans(group);
  text = text.slice(0, groupStart) + group.slice(0, cutAt).replace(/\s+$/, "");
  return text + linkCloser + closers;
}
