import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

// Each inner bar: its resting stroke, its other length about the same middle, and its loop in seconds.
const INNER_BARS = [
  { rest: "M6 6v11", moved: "M6 10v3", seconds: 1.5 },
  { rest: "M10 3v18", moved: "M10 9.5v5", seconds: 1 },
  { rest: "M14 8v7", moved: "M14 6v11", seconds: 0.8 },
  { rest: "M18 5v13", moved: "M18 7v9", seconds: 1.5 },
];

const innerBar: Variants = {
  normal: (bar: (typeof INNER_BARS)[number]) => ({ d: bar.rest }),
  animate: (bar: (typeof INNER_BARS)[number]) => ({
    d: [bar.rest, bar.moved, bar.rest],
    transition: { duration: bar.seconds, repeat: Infinity },
  }),
};

/** Six level bars; the four inner ones keep moving while the icon is animated. */
export function AudioLinesIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <path d="M2 10v3" />
      {INNER_BARS.map((bar) => (
        <m.path key={bar.rest} d={bar.rest} variants={innerBar} custom={bar} />
      ))}
      <path d="M22 10v3" />
    </AnimatedIcon>
  );
}
