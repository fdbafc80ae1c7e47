import { describe, expect, it } from "vitest";
import { fitScale } from "./barFit";

describe("fitting the bar into its window", () => {
  // The bar's window is 420 × 58; the bar is about 292 × 56 at the interface's own scale.
  it.each([
    ["fits at 100 %", { width: 292, height: 56 }, { width: 420, height: 58 }, 1],
    ["text at 200 %: twice as tall", { width: 584, height: 112 }, { width: 420, height: 58 }, 58 / 112],
    ["a page zoomed to 150 %: a smaller viewport", { width: 292, height: 56 }, { width: 280, height: 38.67 }, 38.67 / 56],
    ["only too wide", { width: 500, height: 40 }, { width: 420, height: 58 }, 420 / 500],
    ["never larger than its own size", { width: 100, height: 20 }, { width: 420, height: 58 }, 1],
    ["nothing measured yet", { width: 0, height: 0 }, { width: 420, height: 58 }, 1],
    ["no viewport yet", { width: 292, height: 56 }, { width: 0, height: 0 }, 1],
  ])("%s", (_name, natural, room, want) => {
    expect(fitScale(natural, room)).toBeCloseTo(want, 6);
  });
});
