import { useEffect, useRef, useState } from "react";

// Saving by itself: a change of any watched value (re)starts a timer; when it
// fires, the latest save function runs. The first render is not a change.
// Leaving with a change not yet saved saves at once; `unsaved` tells of a
// change handed over as the view goes (too late to be a watched value).

export type SaveState = "saving" | "error" | "saved";

export const AUTOSAVE_DELAY_MS = 1000;

export function useAutoSave(
  save: () => Promise<unknown>,
  watched: readonly unknown[],
  delayMs = AUTOSAVE_DELAY_MS,
  unsaved?: () => boolean,
): SaveState {
  const [state, setState] = useState<SaveState>("saved");
  const saveRef = useRef(save);
  saveRef.current = save;
  const unsavedRef = useRef(unsaved);
  unsavedRef.current = unsaved;
  const first = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shown = useRef(true);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setState("saving");
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      saveRef.current().then(
        () => {
          if (shown.current) setState("saved");
        },
        () => {
          if (shown.current) setState("error");
        },
      );
    }, delayMs);
    // The watched values are the dependencies, by design.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, watched);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      if (timer.current !== null || unsavedRef.current?.()) {
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = null;
        saveRef.current().catch(() => {});
      }
    };
  }, []);

  return state;
}
