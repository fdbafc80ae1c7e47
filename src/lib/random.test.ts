import { afterEach, describe, expect, it, vi } from "vitest";
import { randomBase36 } from "./random";

describe("randomBase36", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([1, 9, 40])("gives exactly %i characters of 0-9 and a-z", (length) => {
    expect(randomBase36(length)).toMatch(new RegExp(`^[0-9a-z]{${length}}$`));
  });

  it("stays exact when one draw has a short expansion", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5); // "0.i" in base 36: one digit per draw
    expect(randomBase36(9)).toBe("iiiiiiiii");
  });
});
