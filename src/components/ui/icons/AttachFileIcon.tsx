import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const clip: Variants = {
  normal: { pathLength: 1, opacity: 1 },
  animate: { pathLength: [0, 1], opacity: [0, 1], transition: { duration: 0.4, delay: 0.1 } },
};

/** A paper clip drawn again from nothing. */
export function AttachFileIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.path
        d="m16 6-8.414 8.586a2 2 0 0 0 2.829 2.829l8.414-8.586a4 4 0 1 0-5.657-5.657l-8.379 8.551a6 6 0 1 0 8.485 8.485l8.379-8.551"
        variants={clip}
      />
    </AnimatedIcon>
  );
}
