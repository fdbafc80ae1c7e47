import { useMemo, useRef } from "react";

// The listen window's setup popovers open from a control row that wraps onto
// two lines in a narrow window. Anchored at their own button, one opened from
// the second line rose over the first and hid Start and the mode. Anchored at
// this box instead (the button's width, from the top of its row down to the
// button), a popover opened above the row leaves the whole row in view.

/** The attribute that marks the row a popover must not cover. */
export const CONTROL_ROW_ATTRIBUTE = "data-control-row";

/** The anchor box for a button inside a row; the button's own box when it is in none. */
export function rowAnchorBox(button: DOMRect, row: DOMRect | null): DOMRect {
  const top = row ? Math.min(row.top, button.top) : button.top;
  return new DOMRect(button.left, top, button.width, button.bottom - top);
}

/** `trigger` goes on the popover's button, `anchor` to `PopoverAnchor`'s `virtualRef`. */
export function useControlRowAnchor() {
  const trigger = useRef<HTMLButtonElement | null>(null);
  const anchor = useMemo(
    () => ({
      current: {
        getBoundingClientRect: (): DOMRect => {
          const button = trigger.current;
          if (!button) return rowAnchorBox(new DOMRect(), null);
          const row = button.closest(`[${CONTROL_ROW_ATTRIBUTE}]`);
          return rowAnchorBox(button.getBoundingClientRect(), row ? row.getBoundingClientRect() : null);
        },
      },
    }),
    [],
  );
  return { trigger, anchor };
}
