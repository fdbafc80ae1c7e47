import { useEffect, useState } from "react";
import { Response } from "./Response";

// A few words of each kind of answer text drawn in a face of its own.
const SAMPLE = "# Aa\n\n## Aa\n\n### Aa\n\nAa **Aa** *Aa* `Aa`";

/**
 * Draws, unseen, a moment after the view opens, a few words in each face an
 * answer uses. The engine looks a face up the first time text needs it, tens
 * of milliseconds on the CPU, which the first streamed answer otherwise spent
 * in one frame. Never painted, never read, and laid out once.
 */
export function AnswerFacesPrimer({ delayMs = 200 }: { delayMs?: number }) {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setDrawn(true), delayMs);
    return () => clearTimeout(timer);
  }, [delayMs]);
  if (!drawn) return null;
  return (
    <div aria-hidden inert className="pointer-events-none invisible absolute top-0 left-0 size-0 overflow-hidden [contain:strict]">
      <Response>{SAMPLE}</Response>
    </div>
  );
}
