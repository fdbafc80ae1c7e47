import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Response } from "./Response";

// Every top-level drawing of a block goes through renderBlockToken; counting its
// calls by block source tells which blocks were drawn again.
const drawn = vi.hoisted(() => ({ sources: [] as string[] }));
vi.mock("./markdown/renderTokens", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./markdown/renderTokens")>();
  return {
    ...actual,
    renderBlockToken: (...args: Parameters<typeof actual.renderBlockToken>) => {
      drawn.sources.push(args[0].raw.trimEnd());
      return actual.renderBlockToken(...args);
    },
  };
});

afterEach(() => {
  cleanup();
  drawn.sources = [];
});

const timesDrawn = (source: string) => drawn.sources.filter((s) => s === source).length;

describe("Response while the text streams", () => {
  it("draws each block as it arrives and the unfinished one as if it were closed", () => {
    const { container, rerender } = render(<Response>{"## Plan\n\nUse a **hash"}</Response>);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Plan");
    expect(container.querySelector("strong")?.textContent).toBe("hash");
    expect(container.textContent).not.toContain("*");

    let text = "## Plan\n\nUse a **hash map** for `look";
    rerender(<Response>{text}</Response>);
    expect(container.querySelector("strong")?.textContent).toBe("hash map");
    expect(container.querySelector("p code")?.textContent).toBe("look");

    text += "ups`. [Docs](https://developer.mozilla.org/en-US/docs/Web/JavaScript/Ref";
    rerender(<Response>{text}</Response>);
    expect(screen.getByRole("link", { name: "Docs" }).getAttribute("href")).toBe(
      "https://developer.mozilla.org/en-US/docs/Web/JavaScript/Ref",
    );

    text += "erence)\n\n```js\nconst seen = new Map();";
    rerender(<Response>{text}</Response>);
    expect(container.querySelector("pre")?.textContent).toBe("const seen = new Map();");

    text += "\n```\n\n| n | seen |\n|---|---|\n| 2 | 7 |";
    rerender(<Response>{text}</Response>);
    expect(container.querySelector("pre")?.textContent).toBe("const seen = new Map();");
    expect(screen.getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual(["n", "seen"]);
    expect(screen.getAllByRole("cell").map((cell) => cell.textContent)).toEqual(["2", "7"]);
  });

  it("draws a finished block once, however much text follows it", () => {
    const full = "First paragraph.\n\nSecond one with *em*.\n\n- one\n- two\n\nLast words.";
    const { rerender } = render(<Response>{""}</Response>);
    for (let end = 1; end <= full.length; end += 1) rerender(<Response>{full.slice(0, end)}</Response>);

    expect(timesDrawn("First paragraph.")).toBe(1);
    expect(timesDrawn("Second one with *em*.")).toBe(1);
    expect(timesDrawn("- one\n- two")).toBe(1);

    const before = drawn.sources.length;
    rerender(<Response>{`${full} More.`}</Response>);
    expect(drawn.sources.slice(before)).toEqual(["Last words. More."]);
  });

  it("keeps a long answer's finished blocks, run after run, while its end streams", () => {
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} of the answer.`);
    const full = paragraphs.join("\n\n");
    const { container, rerender } = render(<Response>{""}</Response>);
    for (let end = 5; end < full.length + 5; end += 5) rerender(<Response>{full.slice(0, end)}</Response>);
    expect(paragraphs.filter((p) => timesDrawn(p) !== 1)).toEqual([]);
    expect(container.querySelectorAll("[data-slot=response] > p")).toHaveLength(40);

    const before = drawn.sources.length;
    rerender(<Response>{`${full} And more.`}</Response>);
    expect(drawn.sources.slice(before)).toEqual(["Paragraph 39 of the answer. And more."]);
  });

  it("is not drawn again for the same text, even with other options", () => {
    const text = "Same answer.\n\nTwo blocks.";
    const onOpenLink = vi.fn();
    const { container, rerender } = render(<Response className="p-1">{text}</Response>);
    const before = drawn.sources.length;
    const first = container.querySelector("p");
    rerender(
      <Response className="p-4" onOpenLink={onOpenLink}>
        {text}
      </Response>,
    );
    expect(drawn.sources.length).toBe(before);
    expect(container.querySelector("p")).toBe(first);
    expect((container.firstElementChild as HTMLElement).className).toContain("p-1");
  });
});

describe("Response content", () => {
  it("fills its box and drops the outer margins of its first and last blocks", () => {
    const { container } = render(<Response className="text-base">{"One"}</Response>);
    const root = container.firstElementChild as HTMLElement;
    expect(root.dataset.slot).toBe("response");
    expect(root.className).toEqual(expect.stringContaining("size-full"));
    expect(root.className).toContain("[&>*:first-child]:mt-0");
    expect(root.className).toContain("[&>*:last-child]:mb-0");
    expect(root.className).toContain("text-base");
    expect(root.className).not.toContain("text-sm");
  });

  it("never turns the answer's text into markup, and links only to web and mail addresses", () => {
    const { container } = render(
      <Response>
        {
          'Hi <img src="x" onerror="alert(1)"> [run](javascript:alert(1)) [mail](mailto:a@b.c) ![p](file:///etc/passwd) &amp; &copy;\n\n<script>alert(2)</script>'
        }
      </Response>,
    );
    expect(container.querySelector("img, script")).toBeNull();
    expect(screen.queryByRole("link", { name: "run" })).toBeNull();
    expect(screen.getByText("run")).toBeTruthy();
    expect(screen.getByRole("link", { name: "mail" }).getAttribute("href")).toBe("mailto:a@b.c");
    expect(container.textContent).toContain("& ©");
  });

  it("hands a clicked link to the owner when it asks for them", async () => {
    const onOpenLink = vi.fn();
    render(<Response onOpenLink={onOpenLink}>{"See [the guide](https://example.com/guide)."}</Response>);
    await userEvent.click(screen.getByRole("link", { name: "the guide" }));
    expect(onOpenLink).toHaveBeenCalledWith("https://example.com/guide");
  });

  it("draws formulas in a line and on lines of their own, and leaves prices alone", async () => {
    const { container } = render(
      <Response>{"Euler: $e^{i\\pi} + 1 = 0$, for $5 and $10.\n\n$$\n\\frac{a}{b}\n$$"}</Response>,
    );
    await waitFor(() => expect(container.querySelectorAll(".katex")).toHaveLength(2));
    expect(container.querySelector("[data-math=display] .katex-display")).not.toBeNull();
    expect(container.querySelector("p")?.textContent).toContain("for $5 and $10.");
  });

  it("shows a formula that cannot be read yet as its source", async () => {
    const { container } = render(<Response>{"$$\n\\frac{a}{"}</Response>);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(container.querySelector(".katex")).toBeNull();
    expect(container.querySelector("[data-math=display]")?.textContent).toBe("\\frac{a}{");
  });

  it("highlights code with the dracula colours", async () => {
    const { container } = render(<Response>{"```python\nprint(1)\n```"}</Response>);
    // The highlighter and its grammar load first; on a loaded machine that takes a while.
    await waitFor(() => expect(container.querySelectorAll("pre span").length).toBeGreaterThan(1), { timeout: 30_000 });
    expect(container.querySelector("pre")?.textContent).toBe("print(1)");
    expect((container.querySelector("pre") as HTMLElement).style.background).toBe("rgb(40, 42, 54)");
  }, 40_000);
});
