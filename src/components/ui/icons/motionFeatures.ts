// What the animated icons need of the animation library: state animations and hover.
export { domAnimation as default } from "motion/react";
