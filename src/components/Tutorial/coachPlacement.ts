// Where a coach card goes. The card is placed by the popover on one side of
// its anchor, aligned to the anchor's start; this picks the side so that the
// card stays on screen and covers neither its anchor nor the parts of the
// drawing the user is reading (the slide's subtitle, the transcript, the
// answer, the other blocks), moving further out on its side when it must,
// and falling back to the least harmful side when the screen is too small
// for a clean place.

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

/** The card's rectangle on `side`, `offset` away, aligned to the anchor's start as the popover aligns it. */
export function cardRectOn(side: Side, anchor: Rect, card: { width: number; height: number }, offset: number, rtl = false): Rect {
  const startX = rtl ? anchor.left + anchor.width - card.width : anchor.left;
  switch (side) {
    case "top":
      return { left: startX, top: anchor.top - offset - card.height, ...card };
    case "bottom":
      return { left: startX, top: anchor.top + anchor.height + offset, ...card };
    case "left":
      return { left: anchor.left - offset - card.width, top: anchor.top, ...card };
    case "right":
      return { left: anchor.left + anchor.width + offset, top: anchor.top, ...card };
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

/** The distance from the anchor's `side` edge to the far edge of `block`, beyond which a card on that side clears it. */
function pastBlock(side: Side, anchor: Rect, block: Rect): number {
  switch (side) {
    case "top":
      return anchor.top - block.top;
    case "bottom":
      return block.top + block.height - (anchor.top + anchor.height);
    case "left":
      return anchor.left - block.left;
    case "right":
      return block.left + block.width - (anchor.left + anchor.width);
  }
}

export interface CoachPlacement {
  side: Side;
  /** The distance from the anchor, `gap` or more. */
  offset: number;
}

/**
 * A card sandwiched between two blocks (the screen tools between the answer
 * and the input) clears them by moving further out on its side: the offset
 * grows past each block it would cover, until it covers none.
 */
function clearedOffset(side: Side, input: CoachPlacementInput): number {
  const { anchor, card, keepClear, gap, rtl = false } = input;
  let offset = gap;
  for (let round = 0; round <= keepClear.length; round += 1) {
    const rect = cardRectOn(side, anchor, card, offset, rtl);
    const blocking = keepClear.filter((block) => overlapArea(rect, block) > 0);
    if (blocking.length === 0) return offset;
    const next = Math.max(...blocking.map((block) => pastBlock(side, anchor, block))) + gap;
    if (next <= offset) return offset;
    offset = next;
  }
  return offset;
}

/**
 * The side nearest to the anchor on which the card fits on screen and covers
 * nothing kept clear (equal distances in `sideOrder`). Without one, the card
 * stays `gap` away: on the side that stays on screen and covers the least,
 * or, when no side stays on screen, the one that leaves it least.
 */
export function chooseCoachSide(input: CoachPlacementInput): CoachPlacement {
  const { anchor, card, viewport, keepClear, preferred, gap, rtl = false, margin = 8 } = input;
  const order = sideOrder(preferred, rtl);
  const clean = order
    .map((side) => ({ side, offset: clearedOffset(side, input) }))
    .filter(({ side, offset }) => {
      const rect = cardRectOn(side, anchor, card, offset, rtl);
      return overflow(rect, viewport, margin) === 0 && keepClear.every((block) => overlapArea(rect, block) === 0);
    });
  if (clean.length > 0) return clean.reduce((best, c) => (c.offset < best.offset ? c : best));
  const near = order.map((side) => {
    const rect = cardRectOn(side, anchor, card, gap, rtl);
    return { side, out: overflow(rect, viewport, margin), covered: keepClear.reduce((sum, block) => sum + overlapArea(rect, block), 0) };
  });
  const onScreen = near.filter((c) => c.out === 0);
  const pick = onScreen.length > 0 ? onScreen.reduce((best, c) => (c.covered < best.covered ? c : best)) : near.reduce((best, c) => (c.out < best.out ? c : best));
  return { side: pick.side, offset: gap };
}
