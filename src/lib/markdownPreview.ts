import { Lexer, type Token, type Tokens } from "marked";
import { visionAnswerMarkdown } from "./visionAnswer";

// A one-line reading of a Markdown message for places that show a glimpse of
// it (a history row): the words as the rendered answer shows them, without
// the marks that draw them (emphasis, fences, table pipes, link targets).

/** Only the start of a message can show on one line; longer input is not read. */
export const PREVIEW_SOURCE_LIMIT = 2000;

const NAMED_ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name: string) => {
    if (name.startsWith("#")) {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isInteger(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return NAMED_ENTITIES[name.toLowerCase()] ?? whole;
  });
}

function cellsText(cells: readonly Tokens.TableCell[]): string {
  return cells.map((cell) => inlineText(cell.tokens)).join(" · ");
}

function inlineText(tokens: readonly Token[] | undefined): string {
  return (tokens ?? []).map(tokenText).join("");
}

function tokenText(token: Token): string {
  switch (token.type) {
    case "space":
    case "hr":
    case "br":
      return " ";
    case "html": {
      // Tags are markup; a block of HTML keeps only the words between its tags.
      const html = token as Tokens.HTML;
      return html.block ? ` ${html.text.replace(/<[^>]*>/g, " ")} ` : "";
    }
    case "code":
      return ` ${(token as Tokens.Code).text} `;
    case "codespan":
    case "escape":
      return (token as Tokens.Codespan).text;
    case "table": {
      const table = token as Tokens.Table;
      return ` ${[cellsText(table.header), ...table.rows.map(cellsText)].join(" · ")} `;
    }
    case "list":
      return ` ${(token as Tokens.List).items.map((item) => inlineText(item.tokens)).join(" ")} `;
    case "paragraph":
    case "heading":
    case "blockquote":
      return ` ${inlineText((token as Tokens.Paragraph).tokens)} `;
    default: {
      const nested = (token as { tokens?: Token[] }).tokens;
      if (nested) return inlineText(nested);
      return typeof (token as { text?: unknown }).text === "string" ? (token as { text: string }).text : "";
    }
  }
}

/** The message as plain text on one line: blank stretches collapsed, ends trimmed. */
export function markdownPreview(markdown: string): string {
  const source = visionAnswerMarkdown(markdown.slice(0, PREVIEW_SOURCE_LIMIT));
  let text: string;
  try {
    text = Lexer.lex(source).map(tokenText).join(" ");
  } catch {
    text = source;
  }
  return decodeEntities(text).replace(/\s+/g, " ").trim();
}
