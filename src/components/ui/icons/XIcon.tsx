import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const stroke: Variants = {
  normal: { pathLength: 1, opacity: 1 },
  animate: (index: number) => ({
    pathLength: [0, 1],
    opacity: [0, 1],
    transition: { duration: 0.3, delay: 0.2 * index },
  }),
};

/** A cross whose two strokes are drawn again, the second after the first. */
export function XIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.path d="M18 6 6 18" variants={stroke} custom={0} />
      <m.path d="m6 6 12 12" variants={stroke} custom={1} />
    </AnimatedIcon>
  );
}
