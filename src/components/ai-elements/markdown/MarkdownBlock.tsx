import { memo } from "react";
import type { Token } from "marked";
import { renderBlockToken } from "./renderTokens";

export interface MarkdownBlockProps {
  /** The block's Markdown as drawn; the block is drawn again only when it changes. */
  source: string;
  token: Token;
  linksKey: string;
}

function MarkdownBlockView({ token }: MarkdownBlockProps) {
  return renderBlockToken(token);
}

/**
 * One top-level block of an answer. While an answer streams, only its last
 * block changes: the blocks before it keep their drawing (and their
 * highlighted code, formulas and diagrams) untouched.
 */
export const MarkdownBlock = memo(
  MarkdownBlockView,
  (previous, next) => previous.source === next.source && previous.linksKey === next.linksKey,
);
