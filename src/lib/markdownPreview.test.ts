import { describe, expect, it } from "vitest";
import { markdownPreview, PREVIEW_SOURCE_LIMIT } from "./markdownPreview";

describe("markdownPreview", () => {
  it.each<[string, string, string]>([
    ["plain text stays", "Just words.", "Just words."],
    ["emphasis marks go, words stay", "A **short** and *quick* ~~old~~ `x` answer", "A short and quick old x answer"],
    ["snake_case is not emphasis", "call my_var_name now", "call my_var_name now"],
    ["headings and quotes", "# Title\n\n> quoted *line*", "Title quoted line"],
    ["fenced code keeps its code, not its fence or language", "Use:\n```js\nconst a = 1;\n```\nDone", "Use: const a = 1; Done"],
    ["table pipes and the rule row go", "| Name | Cost |\n|---|---:|\n| a | 1 |\n| b | 2 |", "Name · Cost · a · 1 · b · 2"],
    ["lists lose their markers", "- one\n- two\n\n1. three", "one two three"],
    ["links and images keep their words, not their targets", "See [the docs](https://x.test/a) ![chart](data:image/png;base64,AA)", "See the docs chart"],
    ["inline HTML tags vanish", "a <b>bold</b> word", "a bold word"],
    ["character references are read", "Tom &amp; Jerry &#39;s &lt;tag&gt;", "Tom & Jerry 's <tag>"],
    ["escaped marks are literal", "2 \\* 3", "2 * 3"],
    ["screen-answer code markers become code", "Answer:\n>>>CODE\nprint(1)\n<<<CODE\nbye", "Answer: print(1) bye"],
    ["an unclosed fence is code to the end", "```\nopen code", "open code"],
    ["blank", "  \n\n ", ""],
  ])("%s", (_name, markdown, preview) => {
    expect(markdownPreview(markdown)).toBe(preview);
  });

  it("reads only the start of a very long message", () => {
    const long = `${"word ".repeat(PREVIEW_SOURCE_LIMIT)}END`;
    const preview = markdownPreview(long);
    expect(preview.startsWith("word word")).toBe(true);
    expect(preview).not.toContain("END");
  });
});
