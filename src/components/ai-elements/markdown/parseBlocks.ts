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

/**
 * Splits Markdown into its top-level blocks. With `closeUnfinished`, the last
 * block is drawn as if its open spans were closed (the rest of the answer is
 * still arriving).
 */
export function parseMarkdownBlocks(text: string, closeUnfinished = true): ParsedMarkdown {
  const tokens = markdown.lexer(text);
  const blocks: MarkdownBlock[] = tokens.filter(isDrawn).map((token) => ({ source: token.raw.trimEnd(), token }));
  const last = blocks.at(-1);
  if (closeUnfinished && last && BLOCKS_WITH_SPANS.has(last.token.type)) {
    const closed = closeUnfinishedMarkdown(last.token.raw);
    if (closed !== last.source) {
      blocks.pop();
      for (const token of lexWithLinks(closed, tokens.links).filter(isDrawn)) {
        blocks.push({ source: token.raw.trimEnd(), token });
      }
    }
  }
  const linksKey = Object.keys(tokens.links).length === 0 ? "" : JSON.stringify(tokens.links);
  return { blocks, linksKey };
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
