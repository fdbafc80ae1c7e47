import { describe, expect, it } from "vitest";
import { splitVisionAnswer, visionAnswerMarkdown, type VisionPart } from "./visionAnswer";

const text = (value: string): VisionPart => ({ type: "text", value });
const code = (value: string): VisionPart => ({ type: "code", value });
const streaming = (value: string): VisionPart => ({ type: "code-streaming", value });

describe("splitVisionAnswer", () => {
  it.each<[string, string, VisionPart[]]>([
    ["empty answer", "", [text("")]],
    ["blank answer", "  \n ", [text("")]],
    ["prose only, kept as it came", "  Hello **world**\n", [text("  Hello **world**\n")]],
    ["one block between prose", "Use this:\n>>>CODE\n  const x = 1;\n<<<CODE\nDone.", [text("Use this:\n"), code("const x = 1;"), text("\nDone.")]],
    ["block first and last, no blank prose parts", ">>>CODE\na\n<<<CODE\n\n>>>CODE b <<<CODE", [code("a"), code("b")]],
    ["unclosed last block streams", "Step 1\n>>>CODE\nfor (;;) {\n", [text("Step 1\n"), streaming("for (;;) {")]],
    ["just opened block", "Intro >>>CODE", [text("Intro "), streaming("")]],
    ["empty closed block", ">>>CODE<<<CODE", [code("")]],
    ["an opener inside a block is content", ">>>CODE a >>>CODE b <<<CODE c", [code("a >>>CODE b"), text(" c")]],
    ["a stray closer is prose", "x <<<CODE y", [text("x <<<CODE y")]],
    ["a half-typed marker is prose until it completes", "See >>>CO", [text("See >>>CO")]],
  ])("%s", (_name, answer, parts) => {
    expect(splitVisionAnswer(answer)).toEqual(parts);
  });

  it("every growing prefix of a streamed answer splits without losing code", () => {
    const answer = "A\n>>>CODE\nline1\nline2\n<<<CODE\nB";
    for (let n = 0; n <= answer.length; n += 1) {
      const parts = splitVisionAnswer(answer.slice(0, n));
      expect(parts.filter((p) => p.type === "code-streaming").length).toBeLessThanOrEqual(1);
      if (parts.some((p) => p.type === "code-streaming")) expect(parts.at(-1)?.type).toBe("code-streaming");
    }
    expect(splitVisionAnswer(answer)).toEqual([text("A\n"), code("line1\nline2"), text("\nB")]);
  });
});

describe("visionAnswerMarkdown", () => {
  it.each<[string, string, string]>([
    ["an answer without markers is unchanged", "Plain **md**\n\n```js\nx\n```", "Plain **md**\n\n```js\nx\n```"],
    ["a block between prose becomes a fence", "Use this:\n>>>CODE\n  const x = 1;\n<<<CODE\nDone.", "Use this:\n\n```\nconst x = 1;\n```\n\nDone."],
    ["a block streaming in stays an open fence at the end", "Step\n>>>CODE\nfor (;;) {", "Step\n\n```\nfor (;;) {"],
    ["code holding backticks gets a longer fence", ">>>CODE\nconst s = `a` + ```b```;\n<<<CODE", "````\nconst s = `a` + ```b```;\n````"],
    ["two blocks in a row", ">>>CODE a <<<CODE>>>CODE b <<<CODE", "```\na\n```\n\n```\nb\n```"],
  ])("%s", (_name, answer, markdown) => {
    expect(visionAnswerMarkdown(answer)).toBe(markdown);
  });
});
