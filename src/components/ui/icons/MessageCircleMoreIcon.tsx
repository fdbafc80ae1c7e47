import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

// Over 1.5 s: off at 0.1 s, on at 0.2 s, off at 0.6 s, on at 0.7 s, then still (times as fractions of the run).
const dot: Variants = {
  normal: { opacity: 1 },
  animate: (index: number) => ({
    opacity: [1, 0, 1, 0, 1, 1],
    transition: { duration: 1.5, times: [0, 0.1 / 1.5, 0.2 / 1.5, 0.6 / 1.5, 0.7 / 1.5, 1], delay: 0.1 * index },
  }),
};

const DOTS = ["M8 12h.01", "M12 12h.01", "M16 12h.01"];

/** A speech bubble whose three dots blink twice, one after the other. */
export function MessageCircleMoreIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <path d="M2.992 16.342a2 2 0 0 1 .094 1.167l-1.065 3.29a1 1 0 0 0 1.236 1.168l3.413-.998a2 2 0 0 1 1.099.092 10 10 0 1 0-4.777-4.719" />
      {DOTS.map((d, index) => (
        <m.path key={d} d={d} variants={dot} custom={index} />
      ))}
    </AnimatedIcon>
  );
}
