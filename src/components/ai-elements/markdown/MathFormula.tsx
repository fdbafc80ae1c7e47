import { useEffect, useState } from "react";
import { loadKatex } from "./lazyRenderers";

export interface MathFormulaProps {
  tex: string;
  /** A formula on lines of its own, centred, rather than one inside a line. */
  display: boolean;
}

/**
 * A TeX formula drawn by KaTeX. Until KaTeX has arrived, and while the formula
 * cannot be read (often because it is still streaming), its source is shown.
 */
export function MathFormula({ tex, display }: MathFormulaProps) {
  const [drawn, setDrawn] = useState<{ tex: string; html: string } | null>(null);

  useEffect(() => {
    let current = true;
    loadKatex()
      .then((katex) => {
        // KaTeX escapes the source and refuses links and raw HTML commands (trust is off).
        const html = katex.renderToString(tex, { displayMode: display, throwOnError: true, strict: "ignore", output: "htmlAndMathml" });
        if (current) setDrawn({ tex, html });
      })
      .catch(() => {
        if (current) setDrawn(null);
      });
    return () => {
      current = false;
    };
  }, [tex, display]);

  const html = drawn?.tex === tex ? drawn.html : undefined;
  if (display) {
    return html ? (
      <div data-math="display" dir="ltr" className="my-3 overflow-x-auto" dangerouslySetInnerHTML={{ __html: html }} />
    ) : (
      <pre data-math="display" dir="ltr" className="my-3 overflow-x-auto font-mono text-sm text-(--theme-text-secondary)">
        {tex}
      </pre>
    );
  }
  return html ? (
    <span data-math="inline" dangerouslySetInnerHTML={{ __html: html }} />
  ) : (
    <code data-math="inline" className="font-mono text-[0.9em] text-(--theme-text-secondary)">
      {tex}
    </code>
  );
}
