import type { RefObject } from "react";

// The listen window (route "listen"); its own chunk.
export interface ListenWindowProps {
  listenWindowSizeRef: RefObject<HTMLDivElement | null>;
}

export function ListenWindow(_props: ListenWindowProps): null {
  return null;
}
