import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const capsule: Variants = {
  normal: { y: 0 },
  animate: { y: [0, -3, 0, -2, 0], transition: { duration: 0.6, ease: "easeInOut" } },
};

/** A microphone whose capsule bounces twice. */
export function MicIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <path d="M12 19v3" />
      <path d="M19 10v2a7 7 0 0 1-14 0v-2" />
      <m.rect x="9" y="2" width="6" height="13" rx="3" variants={capsule} />
    </AnimatedIcon>
  );
}
