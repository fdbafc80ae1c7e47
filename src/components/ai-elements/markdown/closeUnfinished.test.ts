import { describe, expect, it } from "vitest";
import { closeUnfinishedMarkdown } from "./closeUnfinished";
import { parseMarkdownBlocks } from "./parseBlocks";

describe("closeUnfinishedMarkdown", () => {
  it.each([
    ["open strong", "Use a **hash", "Use a **hash**"],
    ["open emphasis", "it is *fast", "it is *fast*"],
    ["nested spans close innermost first", "**bold and *both", "**bold and *both***"],
    ["open strike-through", "~~gone", "~~gone~~"],
    ["open code span; markers inside it do not count", "call `a**b", "call `a**b`"],
    ["open formula", "so $$x^", "so $$x^$$"],
    ["open link address", "see [docs](https://exa", "see [docs](https://exa)"],
    ["link inside strong", "**see [docs](https://exa", "**see [docs](https://exa)**"],
    ["half-written image is left out", "look ![chart](https://img.exa", "look"],
    ["a lone opener at the end is dropped", "Hello **", "Hello"],
    ["a lone backtick at the end is dropped", "Type `", "Type"],
    ["closed spans stay as they are", "**done** and `code` and *it*", "**done** and `code` and *it*"],
    ["underscores inside words are no emphasis", "call snake_case_name", "call snake_case_name"],
    ["an underscore opening a word is", "an _idea", "an _idea_"],
    ["a star between blanks is no emphasis", "2 * 3", "2 * 3"],
    ["a bullet is no emphasis", "* item", "* item"],
    ["escaped markers do not count", "a \\*star", "a \\*star"],
    ["only the last list item can be open", "- a **b\n- c *d", "- a **b\n- c *d*"],
    ["a paragraph after a blank line starts afresh", "**a**\n\nb *c", "**a**\n\nb *c*"],
    ["a dash being typed under a paragraph is no heading underline", "Steps:\n-", "Steps:"],
    ["trailing blanks go before the closers", "**bold  \n", "**bold**"],
    ["the streaming caret stays inside the span", "**bol▋", "**bol▋**"],
  ])("%s", (_name, input, expected) => {
    expect(closeUnfinishedMarkdown(input)).toBe(expected);
  });
});

describe("parseMarkdownBlocks", () => {
  it("closes only the last block", () => {
    const { blocks } = parseMarkdownBlocks("Keep **this\n\nClose **that");
    expect(blocks.map((block) => block.source)).toEqual(["Keep **this", "Close **that**"]);
  });

  it("leaves the text as it is when asked not to close it", () => {
    const { blocks } = parseMarkdownBlocks("Close **that", false);
    expect(blocks.map((block) => block.source)).toEqual(["Close **that"]);
  });

  it("keeps link definitions working in a closed last block", () => {
    const { blocks, linksKey } = parseMarkdownBlocks("[ref]: https://example.com\n\nSee [the page][ref] and **more");
    expect(blocks).toHaveLength(1);
    expect(JSON.stringify(blocks[0].token)).toContain("https://example.com");
    expect(linksKey).toContain("https://example.com");
  });
});
