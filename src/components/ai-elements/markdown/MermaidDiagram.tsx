import { useEffect, useId, useState } from "react";
import { useTranslation } from "../../../i18n";
import { CodeBlock } from "./CodeBlock";
import { loadMermaid } from "./lazyRenderers";

let renderCount = 0;

function diagramTheme(): "default" | "dark" {
  return document.documentElement.classList.contains("theme-light") ? "default" : "dark";
}

export interface MermaidDiagramProps {
  code: string;
  /** False while the fence is still streaming: a half-written diagram is shown as its source. */
  closed: boolean;
}

export function MermaidDiagram({ code, closed }: MermaidDiagramProps) {
  const { t } = useTranslation();
  const baseId = `kiru-mermaid-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const [result, setResult] = useState<{ code: string; svg?: string } | null>(null);

  useEffect(() => {
    if (!closed) return;
    let current = true;
    loadMermaid()
      .then(async (mermaid) => {
        // "strict" escapes labels and strips scripts and links from the drawing.
        mermaid.initialize({
          startOnLoad: false,
          securityLevel: "strict",
          suppressErrorRendering: true,
          theme: diagramTheme(),
        });
        renderCount += 1;
        const { svg } = await mermaid.render(`${baseId}-${renderCount}`, code);
        if (current) setResult({ code, svg });
      })
      .catch(() => {
        if (current) setResult({ code });
      });
    return () => {
      current = false;
    };
  }, [code, closed, baseId]);

  const settled = result?.code === code ? result : null;
  if (settled?.svg) {
    return (
      <div
        data-diagram="mermaid"
        className="my-3 flex justify-center overflow-x-auto [&_svg]:h-auto [&_svg]:max-w-full"
        dangerouslySetInnerHTML={{ __html: settled.svg }}
      />
    );
  }
  return (
    <div className="my-3">
      <CodeBlock code={code} language="mermaid" className="my-0" />
      {settled && closed && (
        <p role="status" className="mt-1 text-xs text-(--theme-text-secondary)">
          {t("ui", "response.diagram_error", "This diagram could not be drawn.")}
        </p>
      )}
    </div>
  );
}
