import {
  useCallback,
  useImperativeHandle,
  useRef,
  useState,
  type HTMLAttributes,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";
import { LazyMotion, m } from "motion/react";
import { cn } from "../../../lib/utils";

// The animation features arrive in a chunk of their own, so the icons cost the main chunk little.
const loadMotionFeatures = () => import("./motionFeatures").then((module) => module.default);

/** The two states of every animated icon; its drawing gives each element a variant per state. */
export type AnimatedIconState = "normal" | "animate";

/** What an owner gets when it takes a handle on an icon: from then on, it drives the motion. */
export interface AnimatedIconHandle {
  startAnimation: () => void;
  stopAnimation: () => void;
}

export interface AnimatedIconProps extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  /** Side of the drawn square, in pixels. */
  size?: number;
  ref?: Ref<AnimatedIconHandle>;
}

/**
 * On its own, the icon moves while the pointer is over it. Once an owner holds
 * its handle it no longer reacts by itself: it passes the pointer events on
 * and waits for `startAnimation`/`stopAnimation` (for example to move while a
 * whole button is hovered).
 */
function useAnimatedIcon(
  ref: Ref<AnimatedIconHandle> | undefined,
  onMouseEnter: AnimatedIconProps["onMouseEnter"],
  onMouseLeave: AnimatedIconProps["onMouseLeave"],
) {
  // The state is the variant label the drawing animates to; the animation
  // engine itself comes with the lazily loaded features.
  const [state, setState] = useState<AnimatedIconState>("normal");
  const ownerDriven = useRef(false);

  useImperativeHandle(ref, () => {
    ownerDriven.current = true;
    return {
      startAnimation: () => setState("animate"),
      stopAnimation: () => setState("normal"),
    };
  }, []);

  const handleMouseEnter = useCallback(
    (event: MouseEvent<HTMLDivElement>) => {
      if (!ownerDriven.current) setState("animate");
      onMouseEnter?.(event);
    },
    [onMouseEnter],
  );
  const handleMouseLeave = useCallback(
    (event: MouseEvent<HTMLDivElement>) => {
      if (!ownerDriven.current) setState("normal");
      onMouseLeave?.(event);
    },
    [onMouseLeave],
  );
  return { state, handleMouseEnter, handleMouseLeave };
}

export interface AnimatedIconFrameProps extends AnimatedIconProps {
  /** The drawing: motion elements on a 24 x 24 grid whose variants name the two states. */
  children: ReactNode;
}

/**
 * The frame every icon of the family draws in: the drawing scaled to `size`,
 * stroked in the current text colour, 2 px wide with round caps and joins,
 * inside a wrapper that receives the pointer.
 */
export function AnimatedIcon({
  size = 28,
  className,
  onMouseEnter,
  onMouseLeave,
  ref,
  children,
  ...wrapperProps
}: AnimatedIconFrameProps) {
  const { state, handleMouseEnter, handleMouseLeave } = useAnimatedIcon(ref, onMouseEnter, onMouseLeave);
  return (
    <div
      data-state={state}
      className={cn("inline-flex items-center justify-center", className)}
      onMouseEnter={handleMouseEnter}
      onMouseLeave={handleMouseLeave}
      {...wrapperProps}
    >
      <LazyMotion features={loadMotionFeatures}>
        <m.svg
          xmlns="http://www.w3.org/2000/svg"
          width={size}
          height={size}
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth={2}
          strokeLinecap="round"
          strokeLinejoin="round"
          initial="normal"
          animate={state}
        >
          {children}
        </m.svg>
      </LazyMotion>
    </div>
  );
}
