import { m, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const page: Variants = {
  normal: { scale: 1 },
  animate: { scale: 1.05, transition: { duration: 0.3, ease: "easeOut" } },
};

const line: Variants = {
  normal: { pathLength: 1 },
  animate: (delay: number) => ({ pathLength: [1, 0, 1], transition: { duration: 0.7, delay } }),
};

const LINES = [
  { d: "M10 9H8", delay: 0.3 },
  { d: "M16 13H8", delay: 0.5 },
  { d: "M16 17H8", delay: 0.7 },
];

/** A document that grows a little while its three lines are wiped and drawn back. */
export function FileTextIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.g variants={page}>
        <path d="M6 22a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h8a2.4 2.4 0 0 1 1.704.706l3.588 3.588A2.4 2.4 0 0 1 20 8v12a2 2 0 0 1-2 2z" />
        <path d="M14 2v5a1 1 0 0 0 1 1h5" />
        {LINES.map(({ d, delay }) => (
          <m.path key={d} d={d} variants={line} custom={delay} />
        ))}
      </m.g>
    </AnimatedIcon>
  );
}
