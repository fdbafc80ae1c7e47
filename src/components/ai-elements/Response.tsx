import { memo, useMemo, useRef, type HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { MarkdownBlock } from "./markdown/MarkdownBlock";
import { MarkdownOptionsContext, type MarkdownOptions } from "./markdown/markdownOptions";
import { lexGrowing, parseMarkdownBlocks, type LexedText } from "./markdown/parseBlocks";

export interface ResponseProps extends Omit<HTMLAttributes<HTMLDivElement>, "children">, MarkdownOptions {
  /** The Markdown text; it may still be growing. */
  children?: string | null;
  /** Draw the unfinished last block as if it were closed (default true). */
  parseIncompleteMarkdown?: boolean;
}

function ResponseView({ children, className, parseIncompleteMarkdown = true, onOpenLink, ...rest }: ResponseProps) {
  const text = children ?? "";
  // A streamed answer only grows: each new text is lexed from its last block on, not from the start.
  const lexed = useRef<LexedText | null>(null);
  const { blocks, linksKey } = useMemo(() => {
    lexed.current = lexGrowing(text, lexed.current);
    return parseMarkdownBlocks(text, parseIncompleteMarkdown, lexed.current);
  }, [text, parseIncompleteMarkdown]);
  const options = useRef<MarkdownOptions>({});
  options.current = { onOpenLink };

  return (
    <div
      data-slot="response"
      className={cn(
        "size-full text-sm leading-relaxed break-words [&>*:first-child]:mt-0 [&>*:last-child]:mb-0",
        className,
      )}
      {...rest}
    >
      <MarkdownOptionsContext.Provider value={options}>
        {blocks.map((block, index) => (
          <MarkdownBlock key={index} source={block.source} token={block.token} linksKey={linksKey} />
        ))}
      </MarkdownOptionsContext.Provider>
    </div>
  );
}

/**
 * An AI answer drawn as rich text while it streams in. Each Markdown block is
 * drawn as it arrives and the unfinished last one as if it were closed; code
 * is highlighted, formulas and diagrams are drawn, each by a renderer that is
 * fetched the first time it is needed. Only a new text draws it again: other
 * options alone do not.
 */
export const Response = memo(ResponseView, (previous, next) => previous.children === next.children);
