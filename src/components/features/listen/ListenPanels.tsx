import { Minus, Plus, X } from "lucide-react";
import { memo, useCallback, useId, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { LANGUAGE_NAMES, isSupportedLanguage, useTranslation } from "../../../i18n";
import type { ListenRequest } from "../../../lib/api/listenApi";
import { cn } from "../../../lib/utils";
import { openAnswerLink } from "../../ai-elements/openAnswerLink";
import { Response } from "../../ai-elements/Response";
import { section, translatedAnswerText } from "./logic/answerSections";
import { REQUEST_LIMIT } from "./logic/requests";
import {
  FONT_SIZES,
  FONT_SIZE_KEY,
  clockTime,
  displayedTranscriptAfter,
  readFontSize,
  type DisplayedEntry,
  type DisplayedTranscript,
  type TranscriptEntry,
} from "./logic/transcript";
import "../../../styles/motion.css";

function PanelHeading({ title, count, onClose }: { title: string; count?: number; onClose?: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center gap-2 pb-2">
      <h2 className="flex-1 text-sm font-medium">
        {title}
        {count ? <span className="ml-1.5 opacity-60">{count}</span> : null}
      </h2>
      {onClose && (
        <button type="button" aria-label={t("common", "close", "Close")} onClick={onClose} className="rounded p-0.5 hover:bg-white/10">
          <X size={14} />
        </button>
      )}
    </div>
  );
}

export function statusLabel(t: (ns: string, key: string, english: string) => string, status: string): string {
  const english: Record<string, string> = {
    available: "To answer",
    queued: "Waiting",
    generating: "Generating answer",
    answered: "Answered",
    incomplete: "Incomplete answer",
  };
  return t("listen", `request_${status}`, english[status] ?? status);
}

export interface ListenRequestsPanelProps {
  requests: readonly ListenRequest[];
  shownId: string | null;
  onSelect: (id: string) => void;
}

// A streamed answer updates its request on every piece, and a full list
// arrives as new objects: a row compares what it shows (question, status,
// whether it is the shown one), so an update draws only the row that changed
// and a new request draws only its own row.
interface RequestRowProps {
  id: string;
  question: string;
  current: boolean;
  label: string;
  onSelect: (id: string) => void;
}

const RequestRow = memo(function RequestRow({ id, question, current, label, onSelect }: RequestRowProps) {
  return (
    <li style={{ contentVisibility: "auto", containIntrinsicSize: "auto 48px" }}>
      <button
        type="button"
        data-testid="listen-request"
        aria-current={current ? "true" : undefined}
        onClick={() => onSelect(id)}
        className={cn("w-full rounded-md px-2 py-1.5 text-left text-xs hover:bg-white/10", current && "bg-white/15")}
      >
        <span className="line-clamp-2">{question}</span>
        <span className="block pt-0.5 opacity-60">{label}</span>
      </button>
    </li>
  );
});

export function ListenRequestsPanel({ requests, shownId, onSelect }: ListenRequestsPanelProps) {
  const { t } = useTranslation();
  const newestFirst = useMemo(() => [...requests].reverse(), [requests]);
  // The rows get one select handler for the panel's life, whatever the owner passes.
  const latestSelect = useRef(onSelect);
  useLayoutEffect(() => {
    latestSelect.current = onSelect;
  });
  const select = useCallback((id: string) => latestSelect.current(id), []);
  return (
    <section data-testid="listen-requests-panel" className="flex min-h-0 flex-1 flex-col">
      <PanelHeading title={t("listen", "requests_title", "Requests")} count={requests.length} />
      <p className="pb-2 text-xs opacity-60">{t("listen", "requests_hint", "Select a request to keep its answer in view.")}</p>
      {requests.length >= REQUEST_LIMIT && (
        <p role="status" className="mb-2 rounded bg-amber-500/15 p-2 text-xs">
          {t(
            "listen",
            "requests_limit",
            "This session has reached 200 requests. Existing answers remain available; start a new session to recognize more.",
          )}
        </p>
      )}
      <ul className="min-h-0 flex-1 space-y-1 overflow-y-auto">
        {newestFirst.map((request) => (
          <RequestRow
            key={request.id}
            id={request.id}
            question={request.question}
            current={request.id === shownId}
            label={statusLabel(t, request.status)}
            onSelect={select}
          />
        ))}
      </ul>
    </section>
  );
}

// The displayed paragraphs are rebuilt from the whole list on every event, so
// each is a new object: rows compare what they show, and only the rows whose
// text, side, time or state changed render again. A row holds no hook of its
// own (its side's name comes from the panel), so a long transcript mounts fast.
// Rows carry no content-visibility: in WebKitGTK it made every appended row
// and the scroll to the bottom lay the whole list out again.
interface TranscriptRowProps {
  entry: DisplayedEntry;
  side: string;
  fontSize: number;
}

const sameRow = (a: TranscriptRowProps, b: TranscriptRowProps) =>
  a.fontSize === b.fontSize &&
  a.side === b.side &&
  a.entry.id === b.entry.id &&
  a.entry.text === b.entry.text &&
  a.entry.timestamp === b.entry.timestamp &&
  a.entry.isFinal === b.entry.isFinal;

// The muted parts are drawn in a see-through text colour, not with opacity:
// an element with opacity gets a layer of its own, which WebKit moves on each
// scroll and paints through an offscreen buffer, and a row holds two of them.
const TranscriptRow = memo(function TranscriptRow({ entry, side, fontSize }: TranscriptRowProps) {
  return (
    <li
      data-testid="transcript-entry"
      data-final={entry.isFinal ? "true" : "false"}
      className={cn("space-y-0.5", !entry.isFinal && "text-current/60")}
    >
      <div className="flex gap-2 text-[11px] text-current/70">
        <span>{side}</span>
        <time>{clockTime(entry.timestamp)}</time>
      </div>
      <p style={{ fontSize }}>{entry.text}</p>
    </li>
  );
}, sameRow);

/** Paragraphs per run of rows: an event draws the run it touched; the others are passed over whole. */
const TRANSCRIPT_RUN = 20;

interface TranscriptRunProps {
  entries: readonly DisplayedEntry[];
  you: string;
  other: string;
  fontSize: number;
}

// The paragraphs before the one an event touched are the same objects as
// before, so a run of them compares by identity alone.
const TranscriptRun = memo(
  function TranscriptRun({ entries, you, other, fontSize }: TranscriptRunProps) {
    return entries.map((entry) => <TranscriptRow key={entry.id} entry={entry} side={entry.source === "user" ? you : other} fontSize={fontSize} />);
  },
  (a, b) =>
    a.fontSize === b.fontSize &&
    a.you === b.you &&
    a.other === b.other &&
    a.entries.length === b.entries.length &&
    a.entries.every((entry, i) => entry === b.entries[i]),
);

/** Rows drawn when the panel opens: a few screens' worth, so opening a long session stays quick. */
export const OPEN_ROWS = 60;
/** Rows added above per step when the reader scrolls to the top of the drawn ones. */
export const ROW_WINDOW = 200;
/** Rows beyond `OPEN_ROWS` that a following view draws before it drops the oldest, all at once. */
export const DROP_ROWS = TRANSCRIPT_RUN;
/** How near the top of the drawn rows (pixels) a scroll draws the previous ones. */
const ROW_WINDOW_EDGE = 120;

export interface ListenTranscriptPanelProps {
  entries: readonly TranscriptEntry[];
  systemAudio: boolean;
  isListening: boolean;
  onClose: () => void;
}

export function ListenTranscriptPanel({ entries, systemAudio, isListening, onClose }: ListenTranscriptPanelProps) {
  const { t } = useTranslation();
  const [fontSize, setFontSize] = useState(() => readFontSize(safeRead(FONT_SIZE_KEY)));
  const textSizeId = useId();
  // Folded on from the previous paragraphs: only the lines an event touched are looked at again.
  const folded = useRef<DisplayedTranscript | null>(null);
  const shown = useMemo(() => {
    folded.current = displayedTranscriptAfter(entries, systemAudio, folded.current);
    return folded.current.paragraphs;
  }, [entries, systemAudio]);
  const you = t("listen", "transcript_you", "You");
  const other = t("listen", "transcript_other", "Other side");
  const list = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const index = (FONT_SIZES as readonly number[]).indexOf(fontSize);
  const step = (by: number) => {
    const next = FONT_SIZES[index + by];
    if (next === undefined) return;
    setFontSize(next);
    try {
      window.localStorage.setItem(FONT_SIZE_KEY, String(next));
    } catch {
      // A full or refused storage only loses the preference.
    }
  };
  // Only the newest rows are drawn (a long session has thousands). While the
  // view follows the end, new lines are appended and the oldest drawn ones are
  // dropped a run at a time: one row per line meant a change at the top on every
  // frame, and a step of hundreds a frame spent taking them all down.
  // While the reader is above, nothing drawn goes away; reaching the top of the
  // drawn rows draws a step more above them.
  const firstRow = useRef<number | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  let firstDrawn = firstRow.current ?? Math.max(0, shown.length - OPEN_ROWS);
  // A shorter transcript (a new session) starts over at its end.
  if (firstDrawn >= shown.length) firstDrawn = Math.max(0, shown.length - OPEN_ROWS);
  if (following.current && shown.length - firstDrawn > OPEN_ROWS + DROP_ROWS) firstDrawn = shown.length - OPEN_ROWS;
  firstRow.current = firstDrawn;
  // Runs start at fixed paragraph numbers, so dropping drawn rows at the top leaves the later runs as they were.
  const drawn = useMemo(() => {
    const runs: { key: number; entries: DisplayedEntry[] }[] = [];
    for (let start = firstDrawn; start < shown.length; ) {
      const key = Math.floor(start / TRANSCRIPT_RUN);
      const end = Math.min(shown.length, (key + 1) * TRANSCRIPT_RUN);
      runs.push({ key, entries: shown.slice(start, end) });
      start = end;
    }
    return runs;
  }, [shown, firstDrawn]);
  const heightBeforeMore = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (heightBeforeMore.current !== null) {
      // Rows added above: keep the same text under the reader's eyes.
      el.scrollTop += el.scrollHeight - heightBeforeMore.current;
      heightBeforeMore.current = null;
    } else if (following.current) el.scrollTop = el.scrollHeight;
  }, [drawn]);
  return (
    <section data-testid="listen-transcript-panel" className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-1">
        <div className="flex-1">
          <PanelHeading title={t("listen", "transcript_suffix", "Transcript")} onClose={onClose} />
        </div>
      </div>
      {/* The two steps and the size they read as one named control, its name also written out. */}
      <div role="group" aria-labelledby={textSizeId} className="flex items-center gap-1 pb-2">
        <span id={textSizeId} className="text-[11px] opacity-60">
          {t("listen", "transcript_text_size", "Text size")}
        </span>
        <button type="button" aria-label={t("listen", "transcript_smaller", "Smaller text")} disabled={index <= 0} onClick={() => step(-1)} className="rounded p-0.5 hover:bg-white/10 disabled:opacity-30">
          <Minus size={12} />
        </button>
        <span className="text-[11px] opacity-60" data-testid="transcript-font-size">{fontSize}</span>
        <button type="button" aria-label={t("listen", "transcript_larger", "Larger text")} disabled={index >= FONT_SIZES.length - 1} onClick={() => step(1)} className="rounded p-0.5 hover:bg-white/10 disabled:opacity-30">
          <Plus size={12} />
        </button>
      </div>
      <div
        ref={list}
        // Sized by the panel, never by its rows: a boundary (contain: strict), so
        // a new line lays out and repaints the list alone.
        className="min-h-0 flex-1 overflow-y-auto [contain:strict]"
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
          if (el.scrollTop < ROW_WINDOW_EDGE && firstDrawn > 0) {
            heightBeforeMore.current = el.scrollHeight;
            following.current = false;
            firstRow.current = Math.max(0, firstDrawn - ROW_WINDOW);
            redraw();
          }
        }}
      >
        {shown.length === 0 ? (
          isListening ? (
            <ThinkingDots />
          ) : (
            <p className="text-xs opacity-60">{t("listen", "transcript_empty_hint", "Your live transcript will appear here once the session starts.")}</p>
          )
        ) : (
          <ul className="space-y-2">
            {drawn.map((run) => (
              <TranscriptRun key={run.key} entries={run.entries} you={you} other={other} fontSize={fontSize} />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

function safeRead(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function ThinkingDots() {
  return (
    <div className="flex gap-1 py-2" data-testid="thinking-dots" aria-hidden="true">
      {[0, 1, 2].map((i) => (
        <span key={i} className="size-1.5 animate-bounce rounded-full bg-current opacity-60" style={{ animationDelay: `${i * 120}ms` }} />
      ))}
    </div>
  );
}

export interface ListenTranslatePanelProps {
  language: string | null;
  answer: string;
  generating: boolean;
  onClose: () => void;
}

export function languageName(code: string): string {
  return isSupportedLanguage(code) ? (LANGUAGE_NAMES.find((l) => l.code === code)?.name ?? code) : code;
}

export function ListenTranslatePanel({ language, answer, generating, onClose }: ListenTranslatePanelProps) {
  const { t } = useTranslation();
  const translated = translatedAnswerText(answer);
  const question = section(answer, "TRANSLATED_QUESTION");
  return (
    <section data-testid="listen-translate-panel" className="flex min-h-0 flex-1 flex-col">
      <PanelHeading title={t("listen", "translate_title", "Translate")} onClose={onClose} />
      {language ? (
        <div className="min-h-0 flex-1 space-y-2 overflow-y-auto text-sm">
          <p className="text-xs opacity-60">{languageName(language)}</p>
          <p>
            <span className="opacity-60">{t("listen", "question_label", "Question:")}</span> {question ?? ""}
          </p>
          {translated === "" && generating ? (
            <p className="opacity-60">{t("listen", "generating_response", "Generating response...")}</p>
          ) : (
            <div data-testid="translated-answer">
              <Response onOpenLink={openAnswerLink}>{translated}</Response>
              {generating && <span className="kiru-caret-blink">▍</span>}
            </div>
          )}
        </div>
      ) : (
        <p className="text-xs opacity-60">{t("listen", "translate_pick_language_hint", "Choose a language in the top bar to see the translation here.")}</p>
      )}
    </section>
  );
}
