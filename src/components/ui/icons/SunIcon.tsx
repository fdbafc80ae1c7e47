import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

// Clockwise from the top.
const RAYS = [
  "M12 2v2",
  "m19.07 4.93-1.41 1.41",
  "M20 12h2",
  "m17.66 17.66 1.41 1.41",
  "M12 20v2",
  "m6.34 17.66-1.41 1.41",
  "M2 12h2",
  "m4.93 4.93 1.41 1.41",
];

const ray: Variants = {
  normal: { opacity: 1 },
  animate: (rank: number) => ({ opacity: [0, 1], transition: { delay: 0.1 * rank, duration: 0.3 } }),
};

/** A sun whose eight rays light up one after the other. */
export function SunIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <circle cx="12" cy="12" r="4" />
      {RAYS.map((d, index) => (
        <m.path key={d} d={d} variants={ray} custom={index + 1} />
      ))}
    </AnimatedIcon>
  );
}
