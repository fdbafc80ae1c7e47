import { describe, expect, it } from "vitest";
import { cardRectOn, chooseCoachSide, type Rect, type Side } from "./coachPlacement";

// A Listen drawing as laid out on a 1920 × 1080 screen: the slide's header
// above a 768 px card, the transcript line right under the status line, the
// answer under it, the side bar on the right.
const header: Rect = { left: 760, top: 300, width: 400, height: 80 };
const transcript: Rect = { left: 592, top: 448, width: 620, height: 32 };
const answer: Rect = { left: 592, top: 492, width: 620, height: 220 };
const follow: Rect = { left: 592, top: 724, width: 620, height: 34 };
const sidebar: Rect = { left: 1224, top: 420, width: 104, height: 380 };
const card = { width: 288, height: 130 };
const wide = { width: 1920, height: 1080 };
const blocks = [header, transcript, answer, follow, sidebar];

function overlaps(a: Rect, b: Rect): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

describe("chooseCoachSide", () => {
  type Case = [string, Rect, Side, { width: number; height: number }, readonly Rect[], boolean, Side, number];
  it.each<Case>([
    ["nothing in the way: the side asked for", transcript, "top", wide, [], false, "top", 12],
    ["the transcript line: above is the subtitle, below the answer, right the side bar", transcript, "top", wide, blocks, false, "left", 12],
    ["the answer: the transcript above, the follow-up input below", answer, "top", wide, blocks, false, "left", 12],
    ["the follow-up input under the answer, free below", follow, "top", wide, blocks, false, "bottom", 12],
    ["the side bar, card on the right as asked", sidebar, "right", wide, blocks, false, "right", 12],
    ["right to left: of two clean sides across, the reading end (left)", transcript, "top", wide, [header, answer], true, "left", 12],
    ["no room above the screen's top: the opposite side", { left: 100, top: 20, width: 200, height: 30 }, "top", wide, [], false, "bottom", 12],
    [
      "the screen tools between the answer and the input: below, moved out past the input",
      { left: 560, top: 512, width: 150, height: 30 },
      "top",
      wide,
      [
        { left: 500, top: 300, width: 640, height: 200 },
        { left: 500, top: 560, width: 640, height: 40 },
        { left: 500, top: 512, width: 40, height: 30 },
      ],
      false,
      "bottom",
      70,
    ],
  ])("%s", (_name, anchor, preferred, viewport, keepClear, rtl, side, offset) => {
    const placed = chooseCoachSide({ anchor, card, viewport, keepClear, preferred, gap: 12, rtl });
    expect(placed).toEqual({ side, offset });
    const rect = cardRectOn(placed.side, anchor, card, placed.offset, rtl);
    // Whatever the side, the card never lies over its own anchor...
    expect(overlaps(rect, anchor)).toBe(false);
    // ...nor over anything kept clear.
    expect(keepClear.filter((b) => overlaps(rect, b))).toEqual([]);
  });

  it("a narrow screen where no side is clean: beside the anchor, on the side covering least", () => {
    const anchor = { left: 300, top: 200, width: 300, height: 40 };
    const keepClear = [
      { left: 300, top: 100, width: 300, height: 90 },
      { left: 300, top: 250, width: 300, height: 200 },
      { left: 610, top: 200, width: 280, height: 200 },
    ];
    expect(chooseCoachSide({ anchor, card, viewport: { width: 900, height: 500 }, keepClear, preferred: "bottom", gap: 12 })).toEqual({ side: "top", offset: 12 });
  });

  it("a screen too small for any side keeps the card where it leaves the screen least", () => {
    const anchor = { left: 10, top: 10, width: 280, height: 280 };
    expect(chooseCoachSide({ anchor, card, viewport: { width: 300, height: 420 }, keepClear: [], preferred: "top", gap: 12 })).toEqual({ side: "bottom", offset: 12 });
  });

  it.each<[Side, boolean, Rect]>([
    ["top", false, { left: 592, top: 306, width: 288, height: 130 }],
    ["top", true, { left: 924, top: 306, width: 288, height: 130 }],
    ["bottom", false, { left: 592, top: 492, width: 288, height: 130 }],
    ["left", false, { left: 292, top: 448, width: 288, height: 130 }],
    ["right", true, { left: 1224, top: 448, width: 288, height: 130 }],
  ])("on %s (right to left: %s) the card is 12 px away, aligned to the anchor's start", (side, rtl, expected) => {
    expect(cardRectOn(side, transcript, card, 12, rtl)).toEqual(expected);
  });
});
