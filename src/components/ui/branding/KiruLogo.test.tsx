import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { KiruBrand } from "./KiruBrand";
import { KiruLogo } from "./KiruLogo";
import { computeLogoGeometry, type LogoGeometry, type LogoGeometryInput } from "./kiruLogoGeometry";

afterEach(cleanup);

const defaults: LogoGeometryInput = {
  size: 35,
  stroke: 2,
  dot: 14,
  keepRingMax: false,
  dotRadiusOffset: 0,
  angleOffsetDeg: 0,
  slide: false,
  slideOverflow: 10,
};

describe("computeLogoGeometry", () => {
  const table: [string, Partial<LogoGeometryInput>, Partial<LogoGeometry>][] = [
    // Ring 16.5 − 7; the dot sits 6.5 px right of the centre: (9.5 − 3) · cos 0.
    ["the defaults", {}, { center: 17.5, ringRadius: 9.5, dotRadius: 7, dotX: 24, dotY: 17.5, slideRange: 12.5 }],
    ["keepRingMax keeps the full radius", { keepRingMax: true }, { ringRadius: 16.5, dotX: 31, dotY: 17.5 }],
    ["a dot as wide as the ring leaves a ring of radius 0", { dot: 33 }, { ringRadius: 0, dotRadius: 16.5, slideRange: 10 }],
    ["a dot wider than the square still gives radius 0", { dot: 40 }, { ringRadius: 0 }],
    // At 90° the −3 px pull-in (on x only) meets cos 90° = 0: the dot drops straight down by r.
    ["the angle turns the dot round the orbit", { angleOffsetDeg: 90 }, { dotX: 17.5, dotY: 27 }],
    ["the radius offset moves the orbit out", { dotRadiusOffset: 4 }, { dotX: 28, dotY: 17.5 }],
    ["at 180° the pull-in works the other way", { angleOffsetDeg: 180 }, { dotX: 11, dotY: 17.5 }],
    ["sliding starts the dot at the centre", { slide: true }, { dotX: 17.5, dotY: 17.5, slideRange: 12.5 }],
    ["the slide overflow widens the sweep", { slide: true, slideOverflow: 0 }, { slideRange: 2.5 }],
    [
      "the loading placeholder's small logo",
      { size: 28, stroke: 2, dot: 10, slide: true },
      { center: 14, ringRadius: 8, dotRadius: 5, slideRange: 13 },
    ],
  ];

  it.each(table)("%s", (_name, input, expected) => {
    const geometry = computeLogoGeometry({ ...defaults, ...input });
    for (const [key, value] of Object.entries(expected)) {
      expect(geometry[key as keyof LogoGeometry], key).toBeCloseTo(value, 10);
    }
  });
});

describe("KiruLogo", () => {
  it("is an image labelled for assistive technology, drawn with the computed geometry", () => {
    render(<KiruLogo />);
    const logo = screen.getByRole("img", { name: "kiru logo" });
    const [ring, dot] = logo.querySelectorAll("circle");
    expect(logo.getAttribute("width")).toBe("35");
    expect(logo.getAttribute("class")).toContain("block");
    expect(ring.getAttribute("r")).toBe("9.5");
    expect(ring.getAttribute("fill")).toBe("none");
    expect(ring.getAttribute("stroke")).toBe("#fff");
    expect([dot.getAttribute("cx"), dot.getAttribute("cy"), dot.getAttribute("r")]).toEqual(["24", "17.5", "7"]);
    expect(dot.getAttribute("class") ?? "").not.toContain("kiru-logo-dot-slide");
  });

  it("slides its dot with the sweep time and range as variables, and forced motion marks the moving dot", () => {
    render(<KiruLogo slide speedMs={800} forceSlideAnimation />);
    const logo = screen.getByRole("img");
    const dot = logo.querySelectorAll("circle")[1];
    expect(logo.style.getPropertyValue("--kiru-logo-slide-duration")).toBe("800ms");
    expect(logo.style.getPropertyValue("--kiru-logo-slide-range")).toBe("12.5px");
    expect(dot.getAttribute("class")).toContain("kiru-logo-dot-slide");
    expect(dot.getAttribute("class")).toContain("kiru-logo-force-motion");
    expect(logo.getAttribute("class")).toContain("kiru-logo-force-motion");
  });

  it("clips nothing outside its square only with keepRingMax", () => {
    const { rerender } = render(<KiruLogo />);
    expect(screen.getByRole("img").getAttribute("class")).not.toContain("overflow-visible");
    rerender(<KiruLogo keepRingMax />);
    expect(screen.getByRole("img").getAttribute("class")).toContain("overflow-visible");
  });
});

describe("KiruBrand", () => {
  it("puts the logo between the leading letters and the last one", () => {
    const { container } = render(<KiruBrand textSize={30} color="red" logoSize={40} />);
    const row = container.firstElementChild as HTMLElement;
    const [leading, logo, last] = Array.from(row.children) as HTMLElement[];
    expect(leading.textContent).toBe("KI");
    expect(logo.getAttribute("aria-label")).toBe("kiru logo");
    expect(logo.getAttribute("width")).toBe("40");
    expect(last.textContent).toBe("U");
    expect(leading.style.fontSize).toBe("30px");
    expect(last.style.color).toBe("red");
  });
});
