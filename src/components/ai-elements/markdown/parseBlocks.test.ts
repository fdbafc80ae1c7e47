import { describe, expect, it } from "vitest";
import { lexGrowing, parseMarkdownBlocks, type LexedText } from "./parseBlocks";

// Streaming a text piece by piece through the growing lexer must draw, at
// every step, exactly what lexing the whole text at once draws.
const DOCUMENTS: Record<string, string> = {
  "headings, emphasis, lists and code": [
    "## Section 1",
    "the quick **brown** fox jumps over the `lazy` dog.",
    "- one\n- two with *stars*",
    "```js\nconst total = [1, 2].reduce((a, b) => a + b, 0);\n```",
    "1. first\n2. second",
  ].join("\n\n"),
  "a list that turns loose and continues after a blank line": "- a\n- b\n\n- c\n\n  continued under c\n\nafter",
  "a paragraph turned into headings and a table": "Title\n===\n\nSub\n---\n\nname | value\n--- | ---\nx | 1\ny | 2\n\nend",
  "a quote with a lazy line, an indented code block": "> quoted\nlazy line\n\n    indented code\n    more\n\ntext",
  "a link defined after its use": "See [the docs][ref] and [x].\n\n## Later\n\n[ref]: https://example.com/docs\n\nDone [ref].",
  "html, rules and math": "<div>\nblock\n</div>\n\n***\n\n$$\nx^2\n$$\n\nInline $a+b$ here.",
  "an unclosed fence at the end": "Intro\n\n```py\nprint('x')\n",
  "windows line ends": "a\r\n\r\n- b\r\n- c\r\n",
};

function drawn(text: string, lexed?: LexedText) {
  return parseMarkdownBlocks(text, true, lexed).blocks.map((b) => [b.source, JSON.stringify(b.token)]);
}

describe("lexGrowing", () => {
  it.each(Object.entries(DOCUMENTS))("%s: every prefix draws as a whole lex does", (_name, doc) => {
    for (const step of [1, 3, 7]) {
      let state: LexedText | null = null;
      for (let n = 0; n <= doc.length; n += step) {
        const text = doc.slice(0, n);
        state = lexGrowing(text, state);
        expect(drawn(text, state), `${step}-char pieces, ${n} characters`).toEqual(drawn(text));
      }
      const whole = lexGrowing(doc, state);
      expect(drawn(doc, whole)).toEqual(drawn(doc));
    }
  });

  it("a text that does not extend the previous one is lexed on its own", () => {
    const first = lexGrowing("# One\n\nalpha beta", null);
    const other = lexGrowing("- fresh\n- list", first);
    expect(drawn("- fresh\n- list", other)).toEqual(drawn("- fresh\n- list"));
  });

  it("reuses the finished blocks' tokens instead of lexing them again", () => {
    const first = lexGrowing("# One\n\npara one\n\npara two", null);
    const next = lexGrowing("# One\n\npara one\n\npara two grows", first);
    expect(next.tokens[0]).toBe(first.tokens[0]);
    expect(next.tokens.at(-1)?.raw).toBe("para two grows");
  });
});
