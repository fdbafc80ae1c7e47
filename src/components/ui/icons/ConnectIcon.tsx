import { m, type Transition, type Variants } from "motion/react";
import { AnimatedIcon, type AnimatedIconProps } from "./animatedIcon";

const spring: Transition = { type: "spring", stiffness: 500, damping: 30 };

// Plug and socket face each other across the diagonal; each moves 3 px along it,
// that is 3 / √2 ≈ 2.12 px on each axis, +1 towards the top right, −1 towards the bottom left.
const half: Variants = {
  normal: { x: 0, y: 0 },
  animate: (towards: 1 | -1) => ({ x: towards * 2.12, y: -towards * 2.12, transition: spring }),
};

// The cables stay fixed at the corners and stretch to follow their halves.
const plugCable: Variants = {
  normal: { d: "M2 22L5 19" },
  animate: { d: "M2 22L7.12 16.88", transition: spring },
};
const socketCable: Variants = {
  normal: { d: "M22 2L19 5" },
  animate: { d: "M22 2L16.88 7.12", transition: spring },
};

/** A plug and a socket that come together; the plug's prongs slide into the socket. */
export function ConnectIcon(props: AnimatedIconProps) {
  return (
    <AnimatedIcon {...props}>
      <m.path d="M2 22L5 19" variants={plugCable} />
      <m.g variants={half} custom={1}>
        <path d="M6.3 20.3a2.4 2.4 0 0 0 3.4 0L12 18l-6-6-2.3 2.3a2.4 2.4 0 0 0 0 3.4Z" />
        <path d="M7.5 13.5 10 11" />
        <path d="M10.5 16.5 13 14" />
      </m.g>
      <m.g variants={half} custom={-1}>
        <path d="m12 6 6 6 2.3-2.3a2.4 2.4 0 0 0 0-3.4l-2.6-2.6a2.4 2.4 0 0 0-3.4 0Z" />
      </m.g>
      <m.path d="M22 2L19 5" variants={socketCable} />
    </AnimatedIcon>
  );
}
