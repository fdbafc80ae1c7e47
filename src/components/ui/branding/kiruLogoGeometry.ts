export interface LogoGeometryInput {
  size: number;
  stroke: number;
  dot: number;
  keepRingMax: boolean;
  dotRadiusOffset: number;
  angleOffsetDeg: number;
  slide: boolean;
  slideOverflow: number;
}

export interface LogoGeometry {
  /** Centre of the square, on both axes. */
  center: number;
  ringRadius: number;
  dotRadius: number;
  dotX: number;
  dotY: number;
  /** Half the sliding dot's sweep: it moves between −slideRange and +slideRange pixels. */
  slideRange: number;
}

export function computeLogoGeometry(input: LogoGeometryInput): LogoGeometry {
  const { size, stroke, dot, keepRingMax, dotRadiusOffset, angleOffsetDeg, slide, slideOverflow } = input;
  const center = size / 2;
  const fullRadius = (size - stroke) / 2;
  const ringRadius = keepRingMax ? fullRadius : Math.max(0, fullRadius - dot / 2);
  const dotRadius = dot / 2;
  const slideRange = Math.max(0, ringRadius - dotRadius) + slideOverflow;
  if (slide) return { center, ringRadius, dotRadius, dotX: center, dotY: center, slideRange };

  const orbit = ringRadius + dotRadiusOffset;
  const angle = (angleOffsetDeg * Math.PI) / 180;
  // The horizontal 3 px pull-in is part of the mark's drawing: it sets the dot off-centre on its orbit.
  return {
    center,
    ringRadius,
    dotRadius,
    dotX: center + (orbit - 3) * Math.cos(angle),
    dotY: center + orbit * Math.sin(angle),
    slideRange,
  };
}
