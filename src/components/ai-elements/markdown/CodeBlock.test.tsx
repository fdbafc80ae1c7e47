import { afterEach, expect, it, vi } from "vitest";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { CodeBlock } from "./CodeBlock";

// The in-page highlighter (the test page has no Worker), answering only when the test lets it.
const gate = vi.hoisted(() => ({ calls: [] as { code: string; answer: () => void }[] }));
vi.mock("./shikiHighlighter", () => ({
  highlightCode: (code: string) =>
    new Promise((resolve) => {
      gate.calls.push({ code, answer: () => resolve({ code, lines: [[{ content: code, color: "#ff79c6" }]] }) });
    }),
}));

afterEach(cleanup);

it("a streaming block highlights its first and latest code only, keeping its colours as lines come in", async () => {
  const { container, rerender } = render(<CodeBlock code="a = 1" language="python" />);
  await waitFor(() => expect(gate.calls).toHaveLength(1));
  for (const code of ["a = 1\nb", "a = 1\nb = 2", "a = 1\nb = 2\nc = 3"]) rerender(<CodeBlock code={code} language="python" />);

  await act(async () => gate.calls[0].answer());
  const coloured = () => [...container.querySelectorAll("pre span")].map((span) => span.textContent);
  expect(coloured()).toEqual(["a = 1"]);
  expect(container.querySelector("pre")?.textContent).toBe("a = 1\nb = 2\nc = 3");

  await waitFor(() => expect(gate.calls.map((call) => call.code)).toEqual(["a = 1", "a = 1\nb = 2\nc = 3"]));
  await act(async () => gate.calls[1].answer());
  expect(coloured()).toEqual(["a = 1\nb = 2\nc = 3"]);
});
