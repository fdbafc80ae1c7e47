import { describe, expect, it } from "vitest";
import type { Token } from "marked";
import { groupBlocks, lexGrowing, parseMarkdownBlocks, type LexedText } from "./parseBlocks";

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

// A stream in pieces: after each piece, which blocks are the very objects of
// the previous parse (finished blocks kept) and which were parsed anew.
const STREAMS: [string, string[], boolean[][]][] = [
  ["paragraphs", ["A para.\n\n", "B para", " grows", "\n\nC"], [[false], [true, false], [true, false], [true, true, false]]],
  [
    "a code fence spanning pieces",
    ["Intro\n\n```js\nconst a", " = 1;\n", "```\n\nAfter", " all"],
    [[false, false], [true, false], [true, false, false], [true, true, false]],
  ],
  [
    "a list growing item by item",
    ["Intro\n\n- one\n", "- two\n", "- thr", "ee\n\nEnd", " more"],
    [[false, false], [true, false], [true, false], [true, false, false], [true, true, false]],
  ],
  ["a paragraph turning into a heading", ["Top\n\nTitle\n", "===\n\nnext"], [[false, false], [true, false, false]]],
];

describe("parseMarkdownBlocks over a growing text", () => {
  it.each(STREAMS)("%s: finished blocks keep their identity, the open one is parsed anew", (_name, pieces, expected) => {
    let text = "";
    let lexed: LexedText | null = null;
    let previous: ReturnType<typeof parseMarkdownBlocks>["blocks"] = [];
    pieces.forEach((piece, step) => {
      text += piece;
      lexed = lexGrowing(text, lexed);
      const { blocks } = parseMarkdownBlocks(text, true, lexed, previous);
      expect(
        blocks.map((block, i) => block === previous[i]),
        `after piece ${step + 1}`,
      ).toEqual(expected[step]);
      // Kept or not, the blocks draw exactly what a parse of the whole text draws.
      expect(blocks.map((b) => b.source)).toEqual(parseMarkdownBlocks(text).blocks.map((b) => b.source));
      previous = blocks;
    });
  });

  it("groups blocks in runs, keeping every run whose blocks are unchanged", () => {
    const block = (source: string) => ({ source, token: { type: "paragraph", raw: source } as Token });
    const first = Array.from({ length: 7 }, (_, i) => block(`b${i}`));
    const runs = groupBlocks(first, [], 3);
    expect(runs.map((run) => run.map((b) => b.source))).toEqual([["b0", "b1", "b2"], ["b3", "b4", "b5"], ["b6"]]);
    const grown = [...first.slice(0, 6), block("b6 more"), block("b7")];
    const next = groupBlocks(grown, runs, 3);
    expect([next[0] === runs[0], next[1] === runs[1], next[2] === runs[2]]).toEqual([true, true, false]);
    const changedInside = groupBlocks([first[0], block("b1 other"), ...grown.slice(2)], next, 3);
    expect(changedInside.map((run, i) => run === next[i])).toEqual([false, true, true]);
  });
});
