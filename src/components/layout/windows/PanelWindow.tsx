import type { RefObject } from "react";

// The settings panel (route "panel"); its own chunk.
export interface PanelWindowProps {
  panelWindowSizeRef: RefObject<HTMLDivElement | null>;
}

export function PanelWindow(_props: PanelWindowProps): null {
  return null;
}
