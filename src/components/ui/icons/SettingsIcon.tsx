import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const gear: Variants = {
  normal: { rotate: 0 },
  animate: { rotate: 180, transition: { type: "spring", stiffness: 50, damping: 10 } },
};

/** A gear that turns half a turn. */
export function SettingsIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.g variants={gear}>
        <path d="M9.671 4.136a2.34 2.34 0 0 1 4.659 0 2.34 2.34 0 0 0 3.319 1.915 2.34 2.34 0 0 1 2.33 4.033 2.34 2.34 0 0 0 0 3.831 2.34 2.34 0 0 1-2.33 4.033 2.34 2.34 0 0 0-3.319 1.915 2.34 2.34 0 0 1-4.659 0 2.34 2.34 0 0 0-3.32-1.915 2.34 2.34 0 0 1-2.33-4.033 2.34 2.34 0 0 0 0-3.831A2.34 2.34 0 0 1 6.35 6.051a2.34 2.34 0 0 0 3.319-1.915" />
        <circle cx="12" cy="12" r="3" />
      </m.g>
    </AnimatedIcon>
  );
}
