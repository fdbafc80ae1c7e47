import { useState, type ReactNode } from "react";

// Hand-drawn outlines around the tutorial's buttons, and the ring of arrows
// around the last one.

const OUTLINE_1 = "M18 8 C90 3 170 4 222 10 C232 20 231 60 220 80 C150 86 70 85 16 78 C6 66 7 22 18 8";

/** The seven outlines, in a 240 × 90 box; the fifth is the first drawn twice. */
export const HAND_DRAWN_OUTLINES: readonly (readonly { d: string; dx?: number; dy?: number }[])[] = [
  [{ d: OUTLINE_1 }],
  [{ d: "M20 14 C80 4 160 2 220 14 C236 28 234 58 216 74 C160 88 80 86 20 72 C4 58 6 28 20 14" }],
  [{ d: "M14 6 C100 0 180 0 226 8 C238 16 236 30 236 45 C236 60 238 74 224 82 C160 90 80 90 16 82 C2 74 4 60 4 45 C4 30 2 16 14 6" }],
  [{ d: "M26 10 C100 2 190 6 218 18 C234 30 228 54 214 72 C180 84 100 88 24 76 C6 68 8 34 26 10" }],
  [{ d: OUTLINE_1 }, { d: OUTLINE_1, dx: 2.5, dy: 2 }],
  [{ d: "M30 12 C100 4 170 4 210 16 C228 26 226 56 208 76 C170 88 90 88 30 74 C10 62 12 26 30 12" }],
  [{ d: "M16 10 C90 2 170 2 224 12 C234 24 232 58 218 78 C150 86 70 84 14 76 C2 62 4 22 16 10 C22 6 26 8 20 8" }],
];

export function outlineFor(variant: number) {
  const n = HAND_DRAWN_OUTLINES.length;
  return HAND_DRAWN_OUTLINES[((Math.trunc(variant) % n) + n) % n];
}

export function HandDrawnButtonFrame({ variant, children }: { variant: number; children: ReactNode }) {
  return (
    <span className="relative inline-flex">
      {children}
      <svg
        aria-hidden
        viewBox="0 0 240 90"
        preserveAspectRatio="none"
        className="pointer-events-none absolute"
        style={{ left: -16, right: -16, top: -12, bottom: -12, width: "calc(100% + 32px)", height: "calc(100% + 24px)" }}
        data-testid="hand-drawn-frame"
      >
        {outlineFor(variant).map((path, i) => (
          <path
            key={i}
            d={path.d}
            transform={path.dx ? `translate(${path.dx} ${path.dy ?? 0})` : undefined}
            fill="none"
            stroke="white"
            strokeWidth={2.5}
            strokeLinecap="round"
            strokeLinejoin="round"
            vectorEffect="non-scaling-stroke"
          />
        ))}
      </svg>
    </span>
  );
}

const ARROW_PATH = "M10 31 C6 25 14 20 10 14 C7 10 12 7 10 3 M4 9 L10 2 L16 9";

/** Six arrows pointing at the centre of a 340 px square; they close in while the pointer is over the button. */
export function ReadyStartRing({ children }: { children: ReactNode }) {
  const [near, setNear] = useState(false);
  const radius = near ? 77 : 140;
  return (
    <div className="relative flex size-[340px] items-center justify-center" data-testid="ready-ring">
      {Array.from({ length: 6 }, (_, i) => {
        const angle = i * 60;
        return (
          <svg
            key={angle}
            aria-hidden
            width={20}
            height={32}
            viewBox="0 0 20 32"
            className="pointer-events-none absolute opacity-60"
            style={{
              left: "50%",
              top: "50%",
              transition: "transform 0.35s cubic-bezier(0.65, 0, 0.35, 1)",
              // Each arrow sits on the circle and points inwards.
              transform: `translate(-50%, -50%) rotate(${angle}deg) translateY(${-radius}px) rotate(180deg)`,
            }}
          >
            <path d={ARROW_PATH} fill="none" stroke="white" strokeWidth={2} strokeLinecap="round" />
          </svg>
        );
      })}
      <div onPointerEnter={() => setNear(true)} onPointerLeave={() => setNear(false)}>
        {children}
      </div>
    </div>
  );
}
