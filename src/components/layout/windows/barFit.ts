import { useLayoutEffect, useState, type RefObject } from "react";

export interface Extent {
  width: number;
  height: number;
}

/**
 * The scale that makes a box of `natural` size fit inside `room`: 1 while it
 * fits, smaller when it does not (a larger interface or text scale, a
 * zoomed page, a longer label), never larger. Nothing measured yet: 1.
 */
export function fitScale(natural: Extent, room: Extent): number {
  if (!(natural.width > 0 && natural.height > 0 && room.width > 0 && room.height > 0)) return 1;
  return Math.min(1, room.width / natural.width, room.height / natural.height);
}

/**
 * Keeps the element scaled to fit the page's viewport: measured by its layout
 * size (which a transform leaves alone) whenever it or the window changes.
 */
export function useFitToViewport(ref: RefObject<HTMLElement | null>): number {
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () =>
      setScale(fitScale({ width: element.offsetWidth, height: element.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [ref]);
  return scale;
}
