import { useEffect, useRef, useState, type RefObject } from "react";

// The tutorial's small effects: sounds, streamed and scrambled texts, the
// slide entrance and the completion wipe.

/** "0" and "1" are listed twice, so they come up twice as often. */
export const GLYPHS = Array.from("01アイウエオ#$%&+*<>0123456789ABCDEF");

export function randomGlyph(random: () => number = Math.random): string {
  return GLYPHS[Math.min(GLYPHS.length - 1, Math.floor(random() * GLYPHS.length))];
}

export const BUTTON_SOUND = { src: "sounds/button.mp3", volume: 0.65 } as const;
export const WELCOME_SOUND = { src: "sounds/homepage.mp3", volume: 1.0 } as const;

/** Plays a sound once; a refused or failed play is ignored. */
export function playSound(src: string, volume: number): void {
  try {
    const audio = new Audio();
    audio.preload = "auto";
    audio.src = src;
    audio.volume = volume;
    audio.currentTime = 0;
    // A refused play (no sound device, no gesture yet) stays silent.
    audio.play().catch(() => {});
  } catch {
    /* no sound */
  }
}

/** How many characters a tick of a streamed demo text adds: at least one. */
export function streamStep(length: number, divisor: number): number {
  return Math.max(1, Math.round(length / divisor));
}

/**
 * The first n characters of `text`, n growing by `step` every `intervalMs`
 * from 0 whenever the text changes, until the whole text is shown.
 */
export function useStreamedText(text: string, intervalMs = 28, step = 1, active = true): { shown: string; streaming: boolean } {
  const [count, setCount] = useState(active ? 0 : text.length);
  useEffect(() => {
    if (!active) {
      setCount(text.length);
      return;
    }
    setCount(0);
    let n = 0;
    const timer = setInterval(() => {
      n = Math.min(text.length, n + step);
      setCount(n);
      if (n >= text.length) clearInterval(timer);
    }, intervalMs);
    return () => clearInterval(timer);
  }, [text, intervalMs, step, active]);
  return { shown: text.slice(0, count), streaming: count < text.length };
}

const SCRAMBLE_MS = 600;
const easeOut = (t: number) => 1 - Math.pow(1 - t, 3);

/** The first label stands as it is; a new label is scrambled in over 0.6 s (spaces never are). */
export function useScrambledText(label: string): string {
  const [shown, setShown] = useState(label);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      setShown(label);
      return;
    }
    const chars = Array.from(label);
    const thresholds = chars.map(() => Math.random());
    const start = performance.now();
    let frame = 0;
    const tick = (now: number) => {
      const progress = easeOut(Math.min(1, (now - start) / SCRAMBLE_MS));
      if (progress >= 1) {
        setShown(label);
        return;
      }
      setShown(chars.map((c, i) => (c === " " || progress >= thresholds[i] ? c : randomGlyph())).join(""));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [label]);
  return shown;
}

/** Each block's entrance delay in seconds: 0, 0.15, 0.3, and a fourth again at 0. */
export function entranceDelay(index: number): number {
  return [0, 0.15, 0.3, 0][index % 4];
}

export const ENTRANCE_CLASS = "kiru-slide-entrance";

/** The welcome logo's sweeps: it moves while the slide comes in and its intro streams, then rests. */
export const WELCOME_LOGO_SWEEPS = 4;

export const WIPE_ROWS = 5;
export const WIPE_ROW_PX = 22;
export const WIPE_SECONDS = 1.5;

export function wipeColumns(width: number): number {
  return Math.max(1, Math.round(width / WIPE_ROW_PX));
}

const easeInOut = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2);

/**
 * Wipes `content` away from the top behind a band of glyph cells drawn in
 * `band`; resolves when done (at once when either is missing).
 */
export function runPixelWipe(content: HTMLElement | null, band: HTMLElement | null): Promise<void> {
  if (!content || !band) return Promise.resolve();
  const { width: W, height: H } = content.getBoundingClientRect();
  const columns = W > 0 ? wipeColumns(W) : 0;
  if (columns === 0) return Promise.resolve();
  const bandHeight = WIPE_ROWS * WIPE_ROW_PX;
  const card = getComputedStyle(document.documentElement).getPropertyValue("--theme-card").trim() || "#0c0818";
  band.replaceChildren();
  band.style.cssText = `position:absolute;left:0;right:0;top:${-bandHeight}px;height:${bandHeight}px;display:grid;grid-template-columns:repeat(${columns},1fr);pointer-events:none;`;
  const cells: HTMLSpanElement[] = [];
  for (let i = 0; i < columns * WIPE_ROWS; i += 1) {
    const cell = document.createElement("span");
    cell.textContent = randomGlyph();
    cell.style.cssText = `font:bold 13px monospace;color:rgba(196,181,253,0.95);background:${card};text-align:center;line-height:${WIPE_ROW_PX}px;`;
    band.appendChild(cell);
    cells.push(cell);
  }
  const offsets = Array.from({ length: columns }, () => (Math.random() * 0.24 - 0.12) * H);
  return new Promise((resolve) => {
    const start = performance.now();
    const frame = (now: number) => {
      const progress = easeInOut(Math.min(1, (now - start) / (WIPE_SECONDS * 1000)));
      band.style.top = `${progress * (H + bandHeight) - bandHeight}px`;
      const colour = getComputedStyle(document.documentElement).getPropertyValue("--theme-card").trim() || "#0c0818";
      for (const cell of cells) {
        const visible = Math.random() < 0.7;
        cell.style.visibility = visible ? "visible" : "hidden";
        cell.style.background = colour;
        if (visible && Math.random() < 0.25) cell.textContent = randomGlyph();
      }
      const line = progress * 1.24 * H - 0.12 * H;
      const points: string[] = [];
      for (let c = 0; c < columns; c += 1) {
        const y = Math.min(H, Math.max(0, line + offsets[c]));
        points.push(`${(c / columns) * 100}% ${y}px`, `${((c + 1) / columns) * 100}% ${y}px`);
      }
      content.style.clipPath = `polygon(${points.join(",")},100% 100%,0% 100%)`;
      if (progress < 1) requestAnimationFrame(frame);
      else {
        content.style.clipPath = "inset(100% 0 0 0)";
        for (const cell of cells) cell.style.visibility = "hidden";
        resolve();
      }
    };
    requestAnimationFrame(frame);
  });
}

/** Whether the page body may scroll: not while the tutorial is visible. */
export function useBodyScrollLock(locked: boolean): void {
  useEffect(() => {
    if (!locked) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = previous;
    };
  }, [locked]);
}

export type ElementRef = RefObject<HTMLDivElement | null>;
