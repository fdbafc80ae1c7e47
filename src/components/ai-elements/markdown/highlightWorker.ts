// The page's code highlighter, run off its main thread: loading the highlighter
// and compiling a grammar's regular expressions would stall the page for a
// third of a second, and every update of a streaming block highlights it again.
import { highlightCode } from "./shikiHighlighter";
import type { HighlightAnswer, HighlightRequest } from "./highlightClient";

// The worker's own scope, as far as this file uses it (the page's types describe a window).
const scope = self as unknown as {
  onmessage: (event: MessageEvent<HighlightRequest>) => void;
  postMessage: (answer: HighlightAnswer) => void;
};

async function answer({ id, code, grammar }: HighlightRequest): Promise<HighlightAnswer> {
  try {
    return { id, result: await highlightCode(code, grammar) };
  } catch (error) {
    return { id, error: String(error) };
  }
}

scope.onmessage = ({ data }) => {
  void answer(data).then((reply) => scope.postMessage(reply));
};
