import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const arrow: Variants = {
  normal: { rotate: 0 },
  animate: { rotate: -50, transition: { type: "spring", stiffness: 250, damping: 25 } },
};

// A full turn ends where it began, so going back to rest is instant.
const longHand: Variants = {
  normal: { rotate: 0, transition: { duration: 0 } },
  animate: { rotate: -360, transition: { duration: 0.6, ease: [0.4, 0, 0.2, 1] } },
};

const shortHand: Variants = {
  normal: { rotate: 0 },
  animate: { rotate: -45, transition: { duration: 0.5, ease: "easeInOut" } },
};

/** A clock with a circular arrow: the arrow winds back and the hands turn backwards. */
export function HistoryIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      {/* The arrow's box is centred on the clock, so it turns about the centre. */}
      <m.g variants={arrow}>
        <path d="M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8" />
        <path d="M3 3v5h5" />
      </m.g>
      {/* Both hands turn about their inner end, the centre of the clock. */}
      <m.path d="M12 7v5" variants={longHand} style={{ originX: 0.5, originY: 1 }} />
      <m.path d="M12 12l4 2" variants={shortHand} style={{ originX: 0, originY: 0 }} />
    </AnimatedIcon>
  );
}
