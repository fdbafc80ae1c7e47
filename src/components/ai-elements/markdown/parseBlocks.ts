import { Marked, type Links, type Token, type Tokens } from "marked";
import { closeUnfinishedMarkdown } from "./closeUnfinished";
import { mathExtensions } from "./mathExtension";

const markdown = new Marked({ gfm: true, breaks: false });
markdown.use({ extensions: mathExtensions });

export interface MarkdownBlock {
  /** The block's Markdown as drawn (closed when it was the unfinished end); equal sources draw the same. */
  source: string;
  token: Token;
}

export interface ParsedMarkdown {
  blocks: MarkdownBlock[];
  /** Changes when a link definition arrives, since it can turn text of an earlier block into a link. */
  linksKey: string;
}

// Blocks whose inline spans may be left open by a cut in the middle of the stream.
const BLOCKS_WITH_SPANS = new Set(["paragraph", "heading", "list", "blockquote", "table", "text"]);

function lexWithLinks(source: string, links: Links): Token[] {
  const lexer = new markdown.Lexer(markdown.defaults);
  Object.assign(lexer.tokens.links, links);
  return lexer.lex(source);
}

const isDrawn = (token: Token) => token.type !== "space" && token.type !== "def";

/** What one lexing of a text left behind, so a longer text can start from its last block. */
export interface LexedText {
  text: string;
  tokens: Token[];
  links: Links;
}

function lexWhole(text: string): LexedText {
  const tokens = markdown.lexer(text);
  return { text, tokens, links: tokens.links };
}

const MAYBE_DEFINITION = /\[[^\]\n]*\]:/;

const sameLinks = (a: Links, b: Links) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The tokens of `text`. When it extends `previous`, only the stretch from the
 * start of the previous last block on is lexed again: appended text can still
 * change that block (a list growing, a paragraph turning into a heading or a
 * table), never the ones before it. A new link definition can turn text of an
 * earlier block into a link, so then the whole text is lexed again.
 */
export function lexGrowing(text: string, previous: LexedText | null): LexedText {
  if (previous === null || text.includes("\r") || !text.startsWith(previous.text)) return lexWhole(text);
  const { tokens } = previous;
  let restart = tokens.length - 1;
  while (restart > 0 && tokens[restart].type === "space") restart -= 1;
  if (restart <= 0) return lexWhole(text);
  let offset = 0;
  for (let i = 0; i < restart; i += 1) offset += tokens[i].raw.length;
  // The block lexer consumes its input token by token, so the raws add up to the text; if not, start over.
  let whole = offset;
  for (let i = restart; i < tokens.length; i += 1) whole += tokens[i].raw.length;
  if (whole !== previous.text.length) return lexWhole(text);

  // A definition (even one still being typed) in the stretch lexed again may change links earlier blocks use.
  const rest = text.slice(offset);
  if (MAYBE_DEFINITION.test(rest)) return lexWhole(text);
  const lexer = new markdown.Lexer(markdown.defaults);
  Object.assign(lexer.tokens.links, previous.links);
  const tail = lexer.lex(rest);
  if (!sameLinks(lexer.tokens.links, previous.links)) return lexWhole(text);
  return { text, tokens: [...tokens.slice(0, restart), ...tail], links: previous.links };
}

/**
 * Splits Markdown into its top-level blocks. With `closeUnfinished`, the last
 * block is drawn as if its open spans were closed (the rest of the answer is
 * still arriving). `lexed` is the text's tokens when the caller has them.
 * A block that reads as the one at its place in `previous` is that same
 * object, so a view can tell the finished blocks of a growing text by
 * identity alone.
 */
export function parseMarkdownBlocks(
  text: string,
  closeUnfinished = true,
  lexed: LexedText = lexWhole(text),
  previous: readonly MarkdownBlock[] = [],
): ParsedMarkdown {
  const { tokens, links } = lexed;
  const blocks: MarkdownBlock[] = tokens.filter(isDrawn).map((token) => ({ source: token.raw.trimEnd(), token }));
  const last = blocks.at(-1);
  if (closeUnfinished && last && BLOCKS_WITH_SPANS.has(last.token.type)) {
    const closed = closeUnfinishedMarkdown(last.token.raw);
    if (closed !== last.source) {
      blocks.pop();
      for (const token of lexWithLinks(closed, links).filter(isDrawn)) {
        blocks.push({ source: token.raw.trimEnd(), token });
      }
    }
  }
  for (let i = 0; i < blocks.length && i < previous.length; i += 1) {
    if (previous[i].source === blocks[i].source) blocks[i] = previous[i];
  }
  const linksKey = Object.keys(links).length === 0 ? "" : JSON.stringify(links);
  return { blocks, linksKey };
}

/**
 * The blocks in runs of `size`, in order. A run whose blocks are all the ones
 * of the run at its place in `previous` is that run itself: while a text
 * grows, every run but the last stays the same array, and a view drawing run
 * by run passes over the finished ones without looking at their blocks.
 */
export function groupBlocks(blocks: readonly MarkdownBlock[], previous: readonly (readonly MarkdownBlock[])[], size: number): (readonly MarkdownBlock[])[] {
  const groups: (readonly MarkdownBlock[])[] = [];
  for (let start = 0; start < blocks.length; start += size) {
    const run = blocks.slice(start, start + size);
    const old = previous[groups.length];
    groups.push(old !== undefined && old.length === run.length && old.every((block, i) => block === run[i]) ? old : run);
  }
  return groups;
}

/** A fenced code block is finished once its closing fence has arrived; an indented one always is. */
export function isCodeBlockClosed(token: Tokens.Code): boolean {
  const fence = /^ {0,3}(`{3,}|~{3,})/.exec(token.raw);
  if (!fence) return true;
  const lines = token.raw.trimEnd().split("\n");
  if (lines.length < 2) return false;
  const closing = new RegExp(`^ {0,3}${fence[1][0] === "`" ? "`" : "~"}{${fence[1].length},}\\s*$`);
  return closing.test(lines[lines.length - 1]);
}
