import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const bar: Variants = {
  normal: { y: 0 },
  animate: (lowestAt: number) => ({ y: [0, 2, 0], transition: { duration: 0.5, times: [0, lowestAt, 1] } }),
};

/** Two bars that dip in turn, the left one first. */
export function PauseIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.rect x="5" y="3" width="5" height="18" rx="1" variants={bar} custom={0.2} />
      <m.rect x="14" y="3" width="5" height="18" rx="1" variants={bar} custom={0.5} />
    </AnimatedIcon>
  );
}
