import { useEffect, useState } from "react";
import { notchApi } from "../lib/api/notchApi";

/** Whether the screen has a notch: false until the native side answers, and when it fails. */
export function useHasNotch(): boolean {
  const [hasNotch, setHasNotch] = useState(false);
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => notchApi.hasNotch())
      .then(
        (answer) => {
          if (live) setHasNotch(answer === true);
        },
        () => {},
      );
    return () => {
      live = false;
    };
  }, []);
  return hasNotch;
}
