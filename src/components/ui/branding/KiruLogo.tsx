import type { CSSProperties } from "react";
import { cn } from "../../../lib/utils";
import { computeLogoGeometry } from "./kiruLogoGeometry";
import "./kiruLogo.css";

export interface KiruLogoProps {
  size?: number;
  stroke?: number;
  dot?: number;
  /** One sweep of the sliding dot, in milliseconds. */
  speedMs?: number;
  color?: string;
  className?: string;
  /** Keep the ring at its full radius (and let the dot overflow the square). */
  keepRingMax?: boolean;
  dotRadiusOffset?: number;
  angleOffsetDeg?: number;
  slide?: boolean;
  slideOverflow?: number;
  /** Keep sliding even when the system asks for reduced motion. */
  forceSlideAnimation?: boolean;
  /**
   * Sweeps to play before the dot rests at the centre; endless when unset.
   * A screen that can sit untouched gives a count: every frame of the slide
   * is a repaint, which the CPU painter pays for as long as it runs.
   */
  slideSweeps?: number;
}

/**
 * The iteration count of `sweeps` sweeps that end with the dot at the centre:
 * half a sweep more, where the eased sweep passes its middle, so the dot is
 * already where it rests when the animation lets go of it.
 */
export function slideIterations(sweeps: number): string {
  return String(Math.max(0, Math.floor(sweeps)) + 0.5);
}

/** The logo: a ring with a dot, either resting on the ring or sliding across it. */
export function KiruLogo({
  size = 35,
  stroke = 2,
  dot = 14,
  speedMs = 400,
  color = "#fff",
  className,
  keepRingMax = false,
  dotRadiusOffset = 0,
  angleOffsetDeg = 0,
  slide = false,
  slideOverflow = 10,
  forceSlideAnimation = false,
  slideSweeps,
}: KiruLogoProps) {
  const geometry = computeLogoGeometry({
    size,
    stroke,
    dot,
    keepRingMax,
    dotRadiusOffset,
    angleOffsetDeg,
    slide,
    slideOverflow,
  });
  const slideStyle = slide
    ? ({
        "--kiru-logo-slide-duration": `${speedMs}ms`,
        "--kiru-logo-slide-range": `${geometry.slideRange}px`,
        ...(slideSweeps === undefined ? {} : { "--kiru-logo-slide-count": slideIterations(slideSweeps) }),
      } as CSSProperties)
    : undefined;
  const forceMotion = forceSlideAnimation && "kiru-logo-force-motion";

  return (
    <svg
      role="img"
      aria-label="kiru logo"
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      className={cn("block", keepRingMax && "overflow-visible", forceMotion, className)}
      style={slideStyle}
    >
      <circle
        cx={geometry.center}
        cy={geometry.center}
        r={geometry.ringRadius}
        fill="none"
        stroke={color}
        strokeWidth={stroke}
      />
      <circle
        cx={geometry.dotX}
        cy={geometry.dotY}
        r={geometry.dotRadius}
        fill={color}
        // The moving element carries the force-motion class too: the reduced-motion rule
        // keeps the animation of the element it marks.
        className={cn(slide && "kiru-logo-dot-slide", slide && forceMotion)}
      />
    </svg>
  );
}
