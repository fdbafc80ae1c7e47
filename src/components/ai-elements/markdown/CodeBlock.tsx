import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { cn } from "../../../lib/utils";
import { resolveCodeLanguage } from "./codeLanguages";
import { LatestHighlightRequests, type HighlightedBlock } from "./highlightClient";
import type { HighlightedCode, HighlightedToken } from "./shikiHighlighter";

// The code theme's own colours, so plain code already sits where the highlighted code will.
const CODE_COLOURS: CSSProperties = { background: "#282a36", color: "#f8f8f2" };

function tokenStyle({ color, fontStyle = 0 }: HighlightedToken): CSSProperties {
  return {
    color,
    fontStyle: fontStyle & 1 ? "italic" : undefined,
    fontWeight: fontStyle & 2 ? "bold" : undefined,
    textDecoration: fontStyle & 4 ? "underline" : undefined,
  };
}

/**
 * The highlighted code, then any text that arrived since it was highlighted:
 * a streaming block keeps its colours while its next lines come in.
 */
function renderCode(code: string, highlighted: HighlightedCode | null): ReactNode {
  if (!highlighted || !code.startsWith(highlighted.code)) return code;
  const parts: ReactNode[] = [];
  highlighted.lines.forEach((line, lineIndex) => {
    if (lineIndex > 0) parts.push("\n");
    line.forEach((token, index) =>
      parts.push(
        <span key={`${lineIndex}:${index}`} style={tokenStyle(token)}>
          {token.content}
        </span>,
      ),
    );
  });
  parts.push(code.slice(highlighted.code.length));
  return parts;
}

export interface CodeBlockProps {
  code: string;
  /** The fence's language tag; a language without a grammar is drawn as plain text. */
  language: string;
  className?: string;
}

export function CodeBlock({ code, language, className }: CodeBlockProps) {
  const grammar = resolveCodeLanguage(language);
  const [highlighted, setHighlighted] = useState<HighlightedBlock | null>(null);
  const requests = useRef<LatestHighlightRequests | null>(null);

  useEffect(() => {
    const blockRequests = new LatestHighlightRequests(setHighlighted);
    requests.current = blockRequests;
    return () => {
      blockRequests.close();
      requests.current = null;
    };
  }, []);

  useEffect(() => {
    if (grammar) requests.current?.request(code, grammar);
  }, [code, grammar]);

  const shown = highlighted?.grammar === grammar ? highlighted : null;
  return (
    <pre
      // Code reads left to right in every interface language.
      dir="ltr"
      data-language={language || undefined}
      className={cn("my-3 overflow-x-auto rounded-lg p-3 font-mono text-[13px] leading-relaxed", className)}
      style={shown?.background ? { ...CODE_COLOURS, background: shown.background, color: shown.foreground } : CODE_COLOURS}
    >
      <code>{renderCode(code, shown)}</code>
    </pre>
  );
}
