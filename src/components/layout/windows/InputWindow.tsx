import type { RefObject } from "react";

// The Ask window (route "input"); its own chunk.
export interface InputWindowProps {
  inputWindowSizeRef: RefObject<HTMLDivElement | null>;
  chatScrollRef: RefObject<HTMLDivElement | null>;
  chatEndRef: RefObject<HTMLDivElement | null>;
}

export function InputWindow(_props: InputWindowProps): null {
  return null;
}
