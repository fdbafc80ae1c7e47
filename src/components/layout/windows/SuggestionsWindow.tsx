import type { RefObject } from "react";

// The suggestions view (route "suggestions"); its own chunk. No window loads it.
export interface SuggestionsWindowProps {
  suggestionsWindowSizeRef: RefObject<HTMLDivElement | null>;
}

export function SuggestionsWindow(_props: SuggestionsWindowProps): null {
  return null;
}
