// Where a coach card goes. The card is placed by the popover on one side of
// its anchor, aligned to the anchor's start; this picks the side so that the
// card stays on screen and covers neither its anchor nor the parts of the
// drawing the user is reading (the slide's subtitle, the transcript, the
// answer, the other blocks), falling back to the least harmful side when the
// screen is too small for a clean one.

export type Side = "top" | "right" | "bottom" | "left";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CoachPlacementInput {
  anchor: Rect;
  card: { width: number; height: number };
  viewport: { width: number; height: number };
  /** Blocks the card should not cover; the anchor itself is never covered. */
  keepClear: readonly Rect[];
  preferred: Side;
  gap: number;
  rtl?: boolean;
  /** Room kept free at the viewport's edges. */
  margin?: number;
}

const OPPOSITE: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** The preferred side, its opposite, then the two across (the reading end first). */
export function sideOrder(preferred: Side, rtl = false): Side[] {
  const across: Side[] = preferred === "top" || preferred === "bottom" ? (rtl ? ["left", "right"] : ["right", "left"]) : ["bottom", "top"];
  return [preferred, OPPOSITE[preferred], ...across];
}

/** The card's rectangle on `side`, `gap` away, aligned to the anchor's start as the popover aligns it. */
export function cardRectOn(side: Side, anchor: Rect, card: { width: number; height: number }, gap: number, rtl = false): Rect {
  const startX = rtl ? anchor.left + anchor.width - card.width : anchor.left;
  switch (side) {
    case "top":
      return { left: startX, top: anchor.top - gap - card.height, ...card };
    case "bottom":
      return { left: startX, top: anchor.top + anchor.height + gap, ...card };
    case "left":
      return { left: anchor.left - gap - card.width, top: anchor.top, ...card };
    case "right":
      return { left: anchor.left + anchor.width + gap, top: anchor.top, ...card };
  }
}

function overlapArea(a: Rect, b: Rect): number {
  const w = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const h = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

/** How far the rectangle reaches past the viewport's inner edges, summed over the four edges. */
function overflow(r: Rect, viewport: { width: number; height: number }, margin: number): number {
  return (
    Math.max(0, margin - r.left) +
    Math.max(0, margin - r.top) +
    Math.max(0, r.left + r.width - (viewport.width - margin)) +
    Math.max(0, r.top + r.height - (viewport.height - margin))
  );
}

/**
 * The first side, in `sideOrder`, on which the card fits on screen and covers
 * nothing kept clear. Without one: the side that stays on screen and covers
 * the least; when no side stays on screen, the one that leaves it least.
 */
export function chooseCoachSide({ anchor, card, viewport, keepClear, preferred, gap, rtl = false, margin = 8 }: CoachPlacementInput): Side {
  const candidates = sideOrder(preferred, rtl).map((side) => {
    const rect = cardRectOn(side, anchor, card, gap, rtl);
    return {
      side,
      out: overflow(rect, viewport, margin),
      covered: keepClear.reduce((sum, block) => sum + overlapArea(rect, block), 0),
    };
  });
  const onScreen = candidates.filter((c) => c.out === 0);
  if (onScreen.length > 0) return onScreen.reduce((best, c) => (c.covered < best.covered ? c : best)).side;
  return candidates.reduce((best, c) => (c.out < best.out ? c : best)).side;
}
