import { createContext, useContext } from "react";

export interface MarkdownOptions {
  /**
   * Opens a link the user clicked. Without it, links open in a new browsing
   * context, never in place of the view.
   */
  onOpenLink?: (href: string) => void;
}

/** Read when an action happens, so blocks that were not redrawn still use the owner's latest options. */
export const MarkdownOptionsContext = createContext<{ readonly current: MarkdownOptions }>({ current: {} });

export function useMarkdownOptions() {
  return useContext(MarkdownOptionsContext);
}
