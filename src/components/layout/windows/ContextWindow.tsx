import type { RefObject } from "react";

// The Vision view (route "context"); its own chunk.
export interface ContextWindowProps {
  contextWindowSizeRef: RefObject<HTMLDivElement | null>;
}

export function ContextWindow(_props: ContextWindowProps): null {
  return null;
}
