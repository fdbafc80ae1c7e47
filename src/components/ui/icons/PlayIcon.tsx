import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const triangle: Variants = {
  normal: { x: 0, rotate: 0 },
  animate: {
    x: [0, -1, 2, 0],
    rotate: [0, -10, 0, 0],
    transition: { duration: 0.5, times: [0, 0.2, 0.5, 1], ease: "easeInOut" },
  },
};

/** A play triangle that gets a nudge. */
export function PlayIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.path
        d="M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z"
        variants={triangle}
      />
    </AnimatedIcon>
  );
}
