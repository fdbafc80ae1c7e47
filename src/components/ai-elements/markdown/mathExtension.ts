import type { TokenizerExtension, Tokens } from "marked";

/** A formula on lines of its own: `$$ … $$` or `\[ … \]`. */
export interface MathBlockToken extends Tokens.Generic {
  type: "mathBlock";
  text: string;
}

/** A formula inside a line: `$$ … $$`, `\( … \)` or `$ … $`. */
export interface MathInlineToken extends Tokens.Generic {
  type: "mathInline";
  text: string;
}

const BLOCK_OPENER = /^ {0,3}(\$\$|\\\[)/;
const BLOCK_START = /(^|\n) {0,3}(\$\$|\\\[)/;

const mathBlock: TokenizerExtension = {
  name: "mathBlock",
  level: "block",
  start(src) {
    const match = BLOCK_START.exec(src);
    return match ? match.index + match[1].length : undefined;
  },
  tokenizer(src) {
    const opener = BLOCK_OPENER.exec(src);
    if (!opener) return undefined;
    const closer = opener[1] === "$$" ? "$$" : "\\]";
    const bodyStart = opener[0].length;
    const end = src.indexOf(closer, bodyStart);
    if (end === -1) {
      // Still streaming: a formula opened on a line of its own runs to the end of the text.
      const openerLineEnd = src.indexOf("\n", bodyStart);
      const restOfLine = src.slice(bodyStart, openerLineEnd === -1 ? undefined : openerLineEnd);
      if (restOfLine.trim() !== "") return undefined;
      const token: MathBlockToken = { type: "mathBlock", raw: src, text: src.slice(bodyStart).trim() };
      return token;
    }
    const afterCloser = end + closer.length;
    const lineEnd = src.indexOf("\n", afterCloser);
    const rawEnd = lineEnd === -1 ? src.length : lineEnd + 1;
    // "$$x$$ is …" is a formula inside a paragraph, not one of its own.
    if (src.slice(afterCloser, rawEnd).trim() !== "") return undefined;
    const token: MathBlockToken = { type: "mathBlock", raw: src.slice(0, rawEnd), text: src.slice(bodyStart, end).trim() };
    return token;
  },
};

// `$…$` follows the usual rule that keeps prices apart: no blank just inside
// either dollar, and no digit right after the closing one ("$5 and $10").
const INLINE_FORMS = [/^\$\$([\s\S]+?)\$\$/, /^\\\(([\s\S]+?)\\\)/, /^\$(?![\s$])((?:\\.|[^\\$\n])+?)(?<!\s)\$(?!\d)/];

const mathInline: TokenizerExtension = {
  name: "mathInline",
  level: "inline",
  start(src) {
    const index = src.search(/\$|\\\(/);
    return index === -1 ? undefined : index;
  },
  tokenizer(src) {
    for (const form of INLINE_FORMS) {
      const match = form.exec(src);
      if (match) {
        const token: MathInlineToken = { type: "mathInline", raw: match[0], text: match[1].trim() };
        return token;
      }
    }
    return undefined;
  },
};

export const mathExtensions = [mathBlock, mathInline];
