import { memo, useMemo, useRef, type HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { MarkdownBlock } from "./markdown/MarkdownBlock";
import { MarkdownOptionsContext, type MarkdownOptions } from "./markdown/markdownOptions";
import { groupBlocks, lexGrowing, parseMarkdownBlocks, type LexedText, type MarkdownBlock as Block } from "./markdown/parseBlocks";

export interface ResponseProps extends Omit<HTMLAttributes<HTMLDivElement>, "children">, MarkdownOptions {
  /** The Markdown text; it may still be growing. */
  children?: string | null;
  /** Draw the unfinished last block as if it were closed (default true). */
  parseIncompleteMarkdown?: boolean;
}

/** Blocks per run: a streaming update draws the last run; the ones before it are passed over whole. */
const RUN = 16;

interface BlockRunProps {
  blocks: readonly Block[];
  linksKey: string;
}

// No element of its own: the blocks stay the answer box's children, so its
// first and last blocks keep their margins dropped.
const BlockRun = memo(
  function BlockRun({ blocks, linksKey }: BlockRunProps) {
    return blocks.map((block, index) => <MarkdownBlock key={index} source={block.source} token={block.token} linksKey={linksKey} />);
  },
  (previous, next) => previous.blocks === next.blocks && previous.linksKey === next.linksKey,
);

interface Drawn {
  lexed: LexedText | null;
  blocks: Block[];
  runs: (readonly Block[])[];
}

function ResponseView({ children, className, parseIncompleteMarkdown = true, onOpenLink, ...rest }: ResponseProps) {
  const text = children ?? "";
  // A streamed answer only grows: each new text is lexed from its last block
  // on, not from the start, and the blocks it shares with the previous text
  // are the previous objects, so only the open block's run is drawn again.
  const drawn = useRef<Drawn>({ lexed: null, blocks: [], runs: [] });
  const { runs, linksKey } = useMemo(() => {
    const memory = drawn.current;
    memory.lexed = lexGrowing(text, memory.lexed);
    const parsed = parseMarkdownBlocks(text, parseIncompleteMarkdown, memory.lexed, memory.blocks);
    memory.blocks = parsed.blocks;
    memory.runs = groupBlocks(parsed.blocks, memory.runs, RUN);
    return { runs: memory.runs, linksKey: parsed.linksKey };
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
        {runs.map((run, index) => (
          <BlockRun key={index} blocks={run} linksKey={linksKey} />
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
