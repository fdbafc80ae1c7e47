import "./hudMotion.css";

// The bar's entrance and the notch strip's open and close, as timelines of
// CSS animations and transitions. Every step has an end: nothing here loops,
// so a settled bar or strip costs no frame. The steps move transform and
// opacity, which the compositor takes; the bar's blur and the strip's text
// width are the only painted steps and last under a second.

/** Timing curves, named after the polynomial they follow. */
export const EASE = {
  quartOut: "cubic-bezier(0.25, 1, 0.5, 1)",
  quartIn: "cubic-bezier(0.5, 0, 0.75, 0)",
  quartInOut: "cubic-bezier(0.76, 0, 0.24, 1)",
  cubicOut: "cubic-bezier(0.33, 1, 0.68, 1)",
  cubicIn: "cubic-bezier(0.32, 0, 0.67, 0)",
  /** Overshoots a little, then settles. */
  backOut: "cubic-bezier(0.34, 1.56, 0.64, 1)",
  out: "cubic-bezier(0, 0, 0.2, 1)",
} as const;

export interface Step {
  delayMs: number;
  durationMs: number;
  ease: string;
}

const endOf = (step: Step) => step.delayMs + step.durationMs;

/** The last moment any of `steps` still moves. */
export const timelineEndMs = (steps: readonly Step[]) => steps.reduce((end, step) => Math.max(end, endOf(step)), 0);

const STAGGER_MS = 90;

/** The whole bar: from blurred, transparent and smaller to sharp, opaque and full size. */
export const BAR_STEP: Step = { delayMs: 0, durationMs: 800, ease: EASE.out };
/** The bar's sections (close card, grab bar, main card), each rising into place in turn. */
export const sectionStep = (index: number): Step => ({ delayMs: 300 + STAGGER_MS * index, durationMs: 600, ease: EASE.quartInOut });
/** The bar's icons, left to right, each springing into place in turn. */
export const iconStep = (index: number): Step => ({ delayMs: 500 + STAGGER_MS * index, durationMs: 500, ease: EASE.backOut });

export const BAR_SECTIONS = 3;
/** The close cross and the five window buttons. */
export const BAR_ICONS = 6;

/** When the whole entrance has played. */
export const barEntranceEndMs = () =>
  timelineEndMs([
    BAR_STEP,
    ...Array.from({ length: BAR_SECTIONS }, (_, i) => sectionStep(i)),
    ...Array.from({ length: BAR_ICONS }, (_, i) => iconStep(i)),
  ]);

/** The `animation` of one entrance step: played once, its first frame held during the delay. */
export const playOnce = (keyframes: string, step: Step) => `${keyframes} ${step.durationMs}ms ${step.ease} ${step.delayMs}ms 1 both`;

// The notch strip: a band that grows from the top, then its text box widens
// to the text and the text fades in; closing runs the other way, each stage
// overlapping the one before.

export type StripPart = "band" | "width" | "text";

export const STRIP_OPEN: Record<StripPart, Step> = (() => {
  const band = { delayMs: 0, durationMs: 250, ease: EASE.quartOut };
  const width = { delayMs: endOf(band) - 100, durationMs: 300, ease: EASE.quartInOut };
  const text = { delayMs: endOf(width) - 200, durationMs: 250, ease: EASE.cubicOut };
  return { band, width, text };
})();

export const STRIP_CLOSE: Record<StripPart, Step> = (() => {
  const text = { delayMs: 0, durationMs: 150, ease: EASE.cubicIn };
  const width = { delayMs: endOf(text) - 100, durationMs: 200, ease: EASE.quartInOut };
  const band = { delayMs: endOf(width) - 100, durationMs: 200, ease: EASE.quartIn };
  return { band, width, text };
})();

/** A `transition` of one CSS property along one step. */
export const transitionOf = (property: string, step: Step) => `${property} ${step.durationMs}ms ${step.ease} ${step.delayMs}ms`;

export interface StripLook {
  band: { transform: string; transition: string };
  width: { width: number; transition: string };
  text: { opacity: number; transition: string };
}

/**
 * The strip's three parts, open or closed. `textWidth` is the message's full
 * width in pixels. `instant` puts a part where it stands without moving it
 * (a new message starts its opening from closed).
 */
export function stripLook(open: boolean, textWidth: number, instant = false): StripLook {
  const steps = open ? STRIP_OPEN : STRIP_CLOSE;
  const move = (property: string, part: StripPart) => (instant ? "none" : transitionOf(property, steps[part]));
  return {
    band: { transform: open ? "scale(1)" : "scale(0)", transition: move("transform", "band") },
    width: { width: open ? textWidth : 0, transition: move("width", "width") },
    text: { opacity: open ? 1 : 0, transition: move("opacity", "text") },
  };
}

/** How long the strip stays open for a notification: its own time, 0 included; 4 s when it has none that reads. */
export const stripDurationMs = (durationMs: unknown) =>
  typeof durationMs === "number" && Number.isFinite(durationMs) && durationMs >= 0 ? durationMs : 4000;
