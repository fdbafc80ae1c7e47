// The heavy renderers of answers, each fetched the first time a block needs
// it: code highlighting, formulas and diagrams stay out of the main chunk.
// A failed fetch is forgotten, so the next block that needs it tries again.

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined;
  return () => {
    pending ??= load().catch((error: unknown) => {
      pending = undefined;
      throw error;
    });
    return pending;
  };
}

export const loadHighlighter = once(() => import("./shikiHighlighter"));

export const loadKatex = once(async () => {
  const [katex] = await Promise.all([import("katex"), import("katex/dist/katex.min.css")]);
  return katex.default;
});

export const loadMermaid = once(async () => (await import("mermaid")).default);
