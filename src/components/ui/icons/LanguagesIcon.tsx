import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

// The glyph's strokes, then the letter A's; a stroke of rank n starts 0.1 × n s after the first.
const STROKES = [
  { d: "m5 8 6 6", rank: 3 },
  { d: "m4 14 6-6 2-3", rank: 2 },
  { d: "M2 5h12", rank: 1 },
  { d: "M7 2h1", rank: 0 },
  { d: "m22 22-5-10-5 10", rank: 3 },
  { d: "M14 18h6", rank: 3 },
];

const stroke: Variants = {
  normal: { opacity: 1, pathLength: 1, pathOffset: 0 },
  animate: (rank: number) => ({
    opacity: [0, 1],
    pathLength: [0, 1],
    // Grows from the far end of the stroke back to its start.
    pathOffset: [1, 0],
    transition: { type: "spring", duration: 0.5, bounce: 0, delay: 0.1 * rank },
  }),
};

/** A language glyph and the letter A, drawn again stroke by stroke. */
export function LanguagesIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      {STROKES.map(({ d, rank }) => (
        <m.path key={d} d={d} variants={stroke} custom={rank} />
      ))}
    </AnimatedIcon>
  );
}
