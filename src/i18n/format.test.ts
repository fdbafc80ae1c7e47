import { describe, expect, it } from "vitest";
import { formatDate, formatNumber, formatPercent, formatShortAmount } from "./format";

// Figures follow the interface language whatever the system's locale. The
// engine's no-break spaces (narrow in French) are turned into plain ones
// for reading; Arabic's direction marks stay, they are part of its writing.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

const DEC_17 = new Date(2026, 11, 17, 14, 5).getTime();

describe("figures in the interface language", () => {
  it.each([
    ["en", 76_500, "76.5k"],
    ["fr", 76_500, "76,5k"],
    ["de", 1_234_567, "1,2M"],
    ["en", 999, "999"],
    ["en", 1_000, "1.0k"],
    ["en", 1_250, "1.3k"],
    ["en", 1_000_000, "1.0M"],
    ["fr", 0, "0"],
    ["ar", 76_500, "76.5k"],
    ["fa", 76_500, "۷۶٫۵k"],
  ])("short amount in %s of %d is %s", (language, amount, expected) => {
    expect(formatShortAmount(language, amount)).toBe(expected);
  });

  it.each([
    ["en", 23.5, 1, "23.5%"],
    ["fr", 23.5, 1, "23,5 %"],
    ["en", 43, 0, "43%"],
    ["de", 100, 1, "100,0 %"],
    ["ar", 23.5, 1, "23.5\u200e%\u200e"],
    ["fa", 23.5, 1, "۲۳٫۵٪"],
  ])("percentage in %s of %d with %d decimals is %s", (language, value, digits, expected) => {
    expect(plain(formatPercent(language, value, digits))).toBe(expected);
  });

  it.each([
    ["en", { day: "2-digit", month: "short" }, "Dec 17"],
    ["fr", { day: "2-digit", month: "short" }, "17 déc."],
    ["en", { hour: "2-digit", minute: "2-digit", hour12: false }, "14:05"],
  ] as const)("date in %s by %o is %s", (language, options, expected) => {
    expect(plain(formatDate(language, DEC_17, options))).toBe(expected);
  });

  it("an Arabic date names the month in Arabic", () => {
    expect(formatDate("ar", DEC_17, { day: "2-digit", month: "short" })).toBe("17 ديسمبر");
  });

  it("an invalid moment gives an empty text, not an exception", () => {
    expect(formatDate("en", Number.NaN, { day: "2-digit" })).toBe("");
  });

  it("numbers group by the language's rule", () => {
    expect(plain(formatNumber("fr", 12_345))).toBe("12 345");
    expect(formatNumber("en", 12_345)).toBe("12,345");
  });
});
