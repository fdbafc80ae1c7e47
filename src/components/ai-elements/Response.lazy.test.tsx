import { afterEach, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { Response } from "./Response";

// Counts how often each heavy renderer is fetched: each stands in for its real module.
const fetched = vi.hoisted(() => ({ highlighter: 0, katex: 0, mermaid: 0 }));

vi.mock("./markdown/shikiHighlighter", () => {
  fetched.highlighter += 1;
  return {
    highlightCode: async (code: string) => ({
      code,
      lines: [[{ content: code, color: "#ff79c6" }]],
      background: "#282a36",
      foreground: "#f8f8f2",
    }),
  };
});
vi.mock("katex", () => {
  fetched.katex += 1;
  return { default: { renderToString: (tex: string) => `<span class="katex">${tex}</span>` } };
});
const mermaidRender = vi.hoisted(() => vi.fn(async () => ({ svg: '<svg data-testid="diagram"></svg>' })));
vi.mock("mermaid", () => {
  fetched.mermaid += 1;
  return { default: { initialize: () => {}, render: mermaidRender } };
});

afterEach(cleanup);

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

it("fetches each renderer only when the first block that needs it appears", async () => {
  let text = "# Notes\n\nPlain `inline code`, a list:\n\n- a\n- b\n\n```text\nnot a known language\n```\n\n```\nno language\n```";
  const { container, rerender } = render(<Response>{text}</Response>);
  await settle();
  expect(fetched).toEqual({ highlighter: 0, katex: 0, mermaid: 0 });

  text += "\n\n```python\nprint(1)\n```";
  rerender(<Response>{text}</Response>);
  await waitFor(() => expect(container.querySelector('pre span[style*="255, 121, 198"]')).not.toBeNull());
  expect(fetched).toEqual({ highlighter: 1, katex: 0, mermaid: 0 });

  text += "\n\n$$\nx^2\n$$";
  rerender(<Response>{text}</Response>);
  await waitFor(() => expect(container.querySelector(".katex")).not.toBeNull());
  expect(fetched).toEqual({ highlighter: 1, katex: 1, mermaid: 0 });

  // A diagram still streaming is shown as its source, without fetching the diagram renderer.
  text += "\n\n```mermaid\ngraph TD; A-->B";
  rerender(<Response>{text}</Response>);
  await settle();
  expect(fetched.mermaid).toBe(0);
  expect(container.querySelector("pre[data-language=mermaid]")?.textContent).toBe("graph TD; A-->B");

  text += "\n```";
  rerender(<Response>{text}</Response>);
  expect(await screen.findByTestId("diagram")).toBeTruthy();
  expect(fetched).toEqual({ highlighter: 1, katex: 1, mermaid: 1 });
  expect(mermaidRender).toHaveBeenCalledWith(expect.stringMatching(/^kiru-mermaid-/), "graph TD; A-->B");
});

it("keeps a diagram that cannot be drawn as its source, with a note", async () => {
  mermaidRender.mockRejectedValueOnce(new Error("Parse error on line 1"));
  const { container } = render(<Response>{"```mermaid\nnot a diagram\n```"}</Response>);
  expect(await screen.findByRole("status")).toBeTruthy();
  expect(container.querySelector("pre")?.textContent).toBe("not a diagram");
});
