import { ArrowRight, Camera, Check, Ear, Eye, Folder, Mic, Pause, PenLine, Play, Plus, Square, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "../../i18n";
import { cn } from "../../lib/utils";
import { Response } from "../ai-elements/Response";
import { ListenSidebar } from "../features/listen/ListenSidebar";
import { HistoryIcon, Popover, PopoverAnchor, PopoverContent, ToolbarIconButton } from "../ui";
import { chooseCoachSide, type CoachPlacement, type Rect, type Side } from "./coachPlacement";
import { ENTRANCE_CLASS, streamStep, useStreamedText } from "./effects";

// Still drawings of the Listen, Ask and Notes windows. Nothing in them calls
// a native command: each phase puts one element under a coach card.

export const LISTEN_DEMO_PHASES = ["mode", "starting", "transcript", "answer", "ask", "stop", "tabs"] as const;
export const ASK_DEMO_PHASES = ["question", "answer", "context", "vision", "history"] as const;
export const NOTES_DEMO_PHASES = ["tabs", "sidebar", "folder"] as const;

export type ListenPhase = (typeof LISTEN_DEMO_PHASES)[number];
export type AskPhase = (typeof ASK_DEMO_PHASES)[number];
export type NotesPhase = (typeof NOTES_DEMO_PHASES)[number];

export interface DemoProps<P> {
  phase: P;
  isLastPhase: boolean;
  onNext: () => void;
}

const COACH_GAP = 12;
const KEEP_SELECTOR = "[data-coach-keep]";

function rectOf(element: Element): Rect {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/**
 * The side the card goes on and its distance, measured from the page: the popover's own
 * collision handling only keeps a card on screen, and would happily slide it
 * over the text it explains.
 */
function useCoachPlacement(active: boolean, preferred: Side, anchor: RefObject<HTMLDivElement | null>, card: HTMLDivElement | null) {
  const [placement, setPlacement] = useState<CoachPlacement>({ side: preferred, offset: COACH_GAP });
  const [settled, setSettled] = useState(false);
  const [tick, setTick] = useState(0);

  // Once the slide's entrance has stopped moving the drawing, the side is
  // measured again. Meanwhile the popover follows its anchor by the
  // positioning library's layout-shift watch, not by a per-frame loop: the
  // library starts its loop with the card and ends it only with the card, so
  // a card opened while the drawing moved would keep a settled slide
  // measuring every frame.
  useLayoutEffect(() => {
    if (!active) return;
    const block = anchor.current?.closest(`.${ENTRANCE_CLASS}`);
    const moving = block?.getAnimations?.().some((a) => a.playState === "running") ?? false;
    if (!block || !moving) {
      setSettled(true);
      return;
    }
    setSettled(false);
    const done = () => setSettled(true);
    block.addEventListener("animationend", done);
    block.addEventListener("animationcancel", done);
    return () => {
      block.removeEventListener("animationend", done);
      block.removeEventListener("animationcancel", done);
    };
  }, [active, anchor]);

  // Measured again when the screen, the anchor or the card changes size (a
  // streamed answer grows its block).
  useEffect(() => {
    if (!active) return;
    const again = () => setTick((n) => n + 1);
    window.addEventListener("resize", again);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(again);
    if (anchor.current) observer?.observe(anchor.current);
    if (card) observer?.observe(card);
    return () => {
      window.removeEventListener("resize", again);
      observer?.disconnect();
    };
  }, [active, anchor, card]);

  useLayoutEffect(() => {
    const anchorEl = anchor.current;
    const cardEl = card;
    if (!active || !anchorEl || !cardEl) return;
    const keepClear = Array.from(document.querySelectorAll(KEEP_SELECTOR))
      .filter((el) => el !== anchorEl && !el.contains(anchorEl) && !anchorEl.contains(el))
      .map(rectOf);
    const next = chooseCoachSide({
      anchor: rectOf(anchorEl),
      card: { width: cardEl.offsetWidth, height: cardEl.offsetHeight },
      viewport: { width: window.innerWidth, height: window.innerHeight },
      keepClear,
      preferred,
      gap: COACH_GAP,
      rtl: getComputedStyle(anchorEl).direction === "rtl",
    });
    // Whole pixels, rounded outwards: a sub-pixel change in a measure does not
    // draw the card again, and the card never reaches into what it cleared.
    next.offset = Math.ceil(next.offset);
    setPlacement((was) => (was.side === next.side && was.offset === next.offset ? was : next));
  }, [active, preferred, anchor, card, settled, tick]);

  return placement;
}

function Coach({ active, side: preferred = "top", title, description, cta, onNext, children, testId }: {
  active: boolean;
  side?: Side;
  title: string;
  description: string;
  cta: string;
  onNext: () => void;
  children: ReactNode;
  testId?: string;
}) {
  const anchor = useRef<HTMLDivElement | null>(null);
  // The card is drawn in a portal a moment after its anchor: held in state so
  // its arrival measures again.
  const [card, setCard] = useState<HTMLDivElement | null>(null);
  const { side, offset } = useCoachPlacement(active, preferred, anchor, card);
  // The same box whether or not its phase is on, so the drawing does not
  // shift when the card moves on; every block is one the cards keep clear of.
  const box = (
    <div ref={anchor} className={cn("rounded-lg", active && "ring-2 ring-black ring-inset")} data-coach-keep="" data-coach-anchor={active ? testId : undefined}>
      {children}
    </div>
  );
  if (!active) return box;
  return (
    <Popover open>
      <PopoverAnchor asChild>{box}</PopoverAnchor>
      <PopoverContent
        ref={setCard}
        side={side}
        align="start"
        sideOffset={offset}
        avoidCollisions={false}
        onOpenAutoFocus={(event) => event.preventDefault()}
        className="w-72 bg-[#1a1a1a] text-white"
        data-testid="coach-card"
      >
        <p className="text-sm font-semibold">{title}</p>
        <p className="mt-1 text-xs opacity-80">{description}</p>
        <button type="button" onClick={onNext} className="mt-3 inline-flex items-center gap-1 rounded-full bg-white px-3 py-1 text-xs font-medium text-black">
          {cta}
          <ArrowRight className="size-3" aria-hidden />
        </button>
      </PopoverContent>
    </Popover>
  );
}

function useTexts() {
  const { t } = useTranslation();
  return {
    tt: (key: string, english: string) => t("tutorial", key, english),
    t,
  };
}

const CURSOR = "▋";

/** The drawn side bar stays as it is. */
const ignoreChange = () => {};

const LISTEN_QUESTION = "Let's do some coding — can you write a function that finds two numbers in an array which add up to a given target?";
const LISTEN_ANSWER =
  "Use a hash map: one pass, storing each number's index, and check whether the complement is already there.\n\n```python\ndef two_sum(nums, target):\n    seen = {}\n    for i, n in enumerate(nums):\n        if target - n in seen:\n            return [seen[target - n], i]\n        seen[n] = i\n    return []\n```\n\nEach lookup is O(1), so the whole search is O(n) time and O(n) space.";
const ASK_ANSWER =
  "An event loop runs on a single thread: it takes the next callback from a queue, runs it to completion, then takes the next one, so timers, network replies and user input are handled one after another without threads competing for the same data.";

export function ListenDemo({ phase, isLastPhase, onNext }: DemoProps<ListenPhase>) {
  const { tt, t } = useTexts();
  const index = LISTEN_DEMO_PHASES.indexOf(phase);
  const listening = index > LISTEN_DEMO_PHASES.indexOf("starting");
  const question = tt("listen_demo_transcript_1", LISTEN_QUESTION);
  const answerText = tt("listen_demo_answer", LISTEN_ANSWER);
  const transcript = useStreamedText(question, 20, streamStep(question.length, 40), phase === "transcript");
  const answer = useStreamedText(answerText, 20, streamStep(answerText.length, 60), phase === "answer");
  const showAnswer = index >= LISTEN_DEMO_PHASES.indexOf("answer");
  const showFollow = index >= LISTEN_DEMO_PHASES.indexOf("ask");
  const cta = isLastPhase ? tt("continue", "Continue") : tt("next", "Next");
  const coach = (p: ListenPhase, title: [string, string], description: [string, string]) => ({
    active: phase === p,
    title: tt(title[0], title[1]),
    description: tt(description[0], description[1]),
    cta,
    onNext,
    testId: p,
  });
  return (
    <div className="flex w-full max-w-3xl gap-3 rounded-2xl bg-white p-4 text-black shadow-xl" data-testid="listen-demo" data-phase={phase}>
      <div className="flex min-w-0 flex-1 flex-col gap-3">
        <p className="text-xs font-medium opacity-70">{listening ? t("listen", "status_listening", "Listening") : t("listen", "status_ready", "Ready")}</p>
        {!listening && (
          <div data-coach-keep="">
            <p className="text-sm font-semibold">{t("listen", "ready_title", "Ready to listen")}</p>
            <p className="text-xs opacity-70">{t("listen", "ready_hint", "Press Start when the conversation begins.")}</p>
          </div>
        )}
        {listening && (
          <Coach {...coach("transcript", ["listen_demo_coach_transcript_title", "The conversation, live"], ["listen_demo_coach_transcript_description", "As they talk, the transcript fills in here in real time."])}>
            <p className="text-xs">
              <span className="font-semibold">{tt("listen_demo_interviewer_label", "Interviewer")}:</span>{" "}
              {phase === "transcript" ? transcript.shown : question}
              {phase === "transcript" && transcript.streaming && CURSOR}
            </p>
          </Coach>
        )}
        {listening && (
          <Coach {...coach("answer", ["listen_demo_coach_answer_title", "The answer, live"], ["listen_demo_coach_answer_description", "When a question comes up, Kiru answers right here — no switching windows."])}>
            <div className="rounded-lg bg-black/5 p-3 text-xs">
              {showAnswer ? (
                <>
                  <p className="font-semibold">{t("listen", "question_label", "Question")}</p>
                  <p className="mb-2">{question}</p>
                  <Response>{phase === "answer" ? answer.shown + (answer.streaming ? CURSOR : "") : answerText}</Response>
                </>
              ) : (
                <p className="opacity-60">{tt("listen_demo_waiting_for_question", "Waiting for a question…")}</p>
              )}
            </div>
          </Coach>
        )}
        {showFollow && (
          <Coach {...coach("ask", ["listen_demo_coach_ask_title", "Or just type it"], ["listen_demo_coach_ask_description", "Prefer typing? Ask a follow-up right here, no need to say it out loud."])}>
            <div className="flex items-center gap-2 rounded-lg border border-black/10 px-3 py-2 text-xs">
              <span className="flex-1 opacity-50">{t("listen", "follow_placeholder", "Ask a follow-up…")}</span>
              <span className="rounded-full bg-black px-2 py-0.5 text-white">{t("listen", "follow_send", "Send")}</span>
            </div>
          </Coach>
        )}
        {phase === "stop" && (
          <div className="flex items-center gap-2 rounded-lg bg-green-50 px-3 py-2 text-xs" data-testid="listen-demo-note-saved" data-coach-keep="">
            <Check className="size-3.5 text-green-600" aria-hidden />
            <span>
              {tt("listen_demo_note_saved", "Note saved")} — {tt("listen_demo_note_title", "Two Sum — hash map walkthrough")}
            </span>
            <X className="ml-auto size-3.5 opacity-50" aria-hidden />
          </div>
        )}
        <div className="flex items-center gap-2 border-t border-black/10 pt-3">
          {listening ? (
            <>
              <Pause className="size-4" aria-hidden />
              <span className="text-xs tabular-nums">00:12</span>
              <Coach {...coach("stop", ["listen_demo_coach_stop_title", "Wrap up, keep the notes"], ["listen_demo_coach_stop_description", "Stop saves the whole session as a note automatically — transcript, questions, and answers included."])}>
                <span className="inline-flex size-7 items-center justify-center rounded-full bg-red-500 text-white">
                  <Square className="size-3" aria-hidden />
                </span>
              </Coach>
            </>
          ) : (
            <>
              <Coach {...coach("starting", ["listen_demo_coach_start_title", "Start the conversation"], ["listen_demo_coach_start_description", "Press Start and Kiru listens in the background — the transcript fills in as you talk."])}>
                <span className="inline-flex items-center gap-1 rounded-full bg-black px-3 py-1 text-xs text-white">
                  <Play className="size-3" aria-hidden />
                  {t("listen", "start_listen", "Start")}
                </span>
              </Coach>
              <Coach {...coach("mode", ["listen_demo_coach_mode_title", "Pick a mode"], ["listen_demo_coach_mode_description", "Interview mode listens for questions and prepares answers. Free mode just captures the conversation."])}>
                <span className="inline-flex items-center gap-1 rounded-full border border-black/20 px-3 py-1 text-xs">
                  {t("listen", "mode_label", "Mode")}: {t("listen", "capture_mode_interview", "Interview")}
                </span>
              </Coach>
            </>
          )}
        </div>
      </div>
      <Coach side="right" {...coach("tabs", ["listen_demo_coach_tabs_title", "More tools, right there"], ["listen_demo_coach_tabs_description", "Transcript, shared context, past sessions, translation — one click away, without leaving Listen."])}>
        <div className="h-full rounded-lg bg-black/5" data-testid="listen-demo-sidebar">
          <ListenSidebar activePanel={null} isListening={listening} hasListenContext={false} translationEnabled={false} onPanelChange={ignoreChange} />
        </div>
      </Coach>
    </div>
  );
}

export function AskDemo({ phase, isLastPhase, onNext }: DemoProps<AskPhase>) {
  const { tt, t } = useTexts();
  const answerText = tt("ask_demo_answer", ASK_ANSWER);
  const answer = useStreamedText(answerText, 20, streamStep(answerText.length, 60), phase === "answer");
  const streaming = phase === "answer" && answer.streaming;
  const cta = isLastPhase ? tt("continue", "Continue") : tt("next", "Next");
  const coach = (p: AskPhase, title: [string, string], description: [string, string], side: Side = "top") => ({
    active: phase === p,
    side,
    title: tt(title[0], title[1]),
    description: tt(description[0], description[1]),
    cta,
    onNext,
    testId: p,
  });
  return (
    <div className="flex w-full max-w-2xl flex-col gap-3 rounded-2xl bg-white p-4 text-black shadow-xl" data-testid="ask-demo" data-phase={phase}>
      <div className="flex items-center gap-2">
        <span className={cn("size-2 rounded-full", streaming ? "animate-pulse bg-green-500" : "bg-gray-400")} />
        <span className="text-xs">{streaming ? t("context", "ask_status_responding", "Responding…") : t("context", "ask_status_ready", "Ready")}</span>
        <div className="ml-auto flex gap-1">
          <Coach {...coach("history", ["ask_demo_coach_history_title", "Every conversation, saved"], ["ask_demo_coach_history_description", "Past conversations stay one click away — reopen any of them, or start a new one."], "bottom")}>
            <ToolbarIconButton title={t("conversations", "open_sidebar", "Conversation history")} icon={<HistoryIcon size={16} />} />
          </Coach>
          <ToolbarIconButton title={t("conversations", "new", "New conversation")} icon={<Plus className="size-4" />} />
        </div>
      </div>
      <Coach {...coach("answer", ["ask_demo_coach_answer_title", "A direct answer, streamed"], ["ask_demo_coach_answer_description", "Type a question, get a real answer streamed back — no searching, no tabs to open."])}>
        <div className="min-h-28 rounded-lg bg-black/5 p-3 text-xs">
          {phase === "question" ? (
            <div className="text-center">
              <p className="font-semibold">{t("context", "ask_empty_title", "Ask anything")}</p>
              <p className="opacity-60">{t("context", "ask_empty_description", "Your answers appear here.")}</p>
            </div>
          ) : (
            <>
              <p className="mb-2 ml-auto w-fit rounded-lg bg-black px-2 py-1 text-white">{tt("ask_demo_question", "Explain the event loop in one paragraph.")}</p>
              <Response>{phase === "answer" ? answer.shown + (answer.streaming ? CURSOR : "") : answerText}</Response>
            </>
          )}
        </div>
      </Coach>
      <div className="flex items-center gap-2">
        <Coach {...coach("context", ["ask_demo_coach_context_title", "Stays in sync with Listen"], ["ask_demo_coach_context_description", "Ask can pull in your current Listen transcript automatically — extra context for free."])}>
          <span className="inline-flex size-7 items-center justify-center rounded-full bg-black/5" title={t("input", "listen_context_enabled", "Listen context on")}>
            <Ear className="size-4" aria-hidden />
          </span>
        </Coach>
        <Coach {...coach("vision", ["ask_demo_coach_vision_title", "Reads your screen too"], ["ask_demo_coach_vision_description", "Point it at your screen — Ask reads what's there and answers from it."])}>
          <span className="inline-flex items-center gap-1 rounded-full bg-black/5 px-2 py-1 text-xs">
            {t("context", "screen_monitor", "Screen")}
            <Camera className="size-3.5" aria-label={t("context", "screen_analyze", "Analyze screen")} />
            <Eye className="size-3.5" aria-label={t("context", "screen_follow", "Follow screen")} />
          </span>
        </Coach>
      </div>
      <Coach {...coach("question", ["ask_demo_coach_question_title", "Type it, whenever"], ["ask_demo_coach_question_description", "No need to be mid-conversation — ask Kiru anything, any time, right from here."])}>
        <div className="flex items-center gap-2 rounded-lg border border-black/10 px-3 py-2 text-xs">
          <span className="flex-1 opacity-50">{t("context", "ask_placeholder", "Ask anything…")}</span>
          <span aria-hidden>↑</span>
        </div>
      </Coach>
    </div>
  );
}

export function NotesDemo({ phase, isLastPhase, onNext }: DemoProps<NotesPhase>) {
  const { tt, t } = useTexts();
  const cta = isLastPhase ? tt("continue", "Continue") : tt("next", "Next");
  const coach = (p: NotesPhase, title: [string, string], description: [string, string]) => ({
    active: phase === p,
    side: "right" as Side,
    title: tt(title[0], title[1]),
    description: tt(description[0], description[1]),
    cta,
    onNext,
    testId: p,
  });
  return (
    <div className="flex w-full max-w-3xl gap-3 rounded-2xl bg-white p-4 text-black shadow-xl" data-testid="notes-demo" data-phase={phase}>
      <div className="flex w-48 shrink-0 flex-col gap-3">
        <Coach {...coach("tabs", ["notes_demo_coach_tabs_title", "Automatic, or by hand"], ["notes_demo_coach_tabs_description", "A Listen session saves one automatically — or write your own from scratch, any time."])}>
          <div className="flex gap-1 text-xs">
            <span className="inline-flex items-center gap-1 rounded-full bg-black px-2 py-1 text-white">
              <Mic className="size-3" aria-hidden />
              {t("notes", "tab_automatic", "Automatic")}
            </span>
            <span className="inline-flex items-center gap-1 rounded-full px-2 py-1">
              <PenLine className="size-3" aria-hidden />
              {t("notes", "tab_manual", "Manual")}
            </span>
          </div>
        </Coach>
        <Coach {...coach("sidebar", ["notes_demo_coach_sidebar_title", "Everything, organized"], ["notes_demo_coach_sidebar_description", "See every note together, star the ones that matter, or archive without deleting."])}>
          <ul className="flex flex-col gap-1 text-xs">
            <li>{t("notes", "sidebar_all_notes", "All notes")}</li>
            <li>{t("notes", "sidebar_favorites", "Favorites")}</li>
            <li>{t("notes", "sidebar_archived", "Archived")}</li>
          </ul>
        </Coach>
        <Coach {...coach("folder", ["notes_demo_coach_folder_title", "Keep things organized"], ["notes_demo_coach_folder_description", "Group notes into folders — drag any note in, or create one right from here."])}>
          <div className="text-xs">
            <p className="flex items-center justify-between font-semibold">
              {t("notes", "sidebar_folders", "Folders")} <Plus className="size-3" aria-hidden />
            </p>
            {phase === "folder" && (
              <p className="mt-1 flex items-center gap-1">
                <Folder className="size-3" aria-hidden />
                {tt("notes_demo_folder_name", "Interviews")}
              </p>
            )}
          </div>
        </Coach>
      </div>
      <div className="grid flex-1 grid-cols-2 gap-3">
        <div className="rounded-lg border border-black/10 p-3 text-xs" data-coach-keep="">
          <p className="font-semibold">{tt("listen_demo_note_title", "Two Sum — hash map walkthrough")}</p>
          <p className="opacity-60">{tt("notes_demo_note_1_snippet", "Hash map approach, O(n) single pass, full code included…")}</p>
        </div>
        <div className="rounded-lg border border-black/10 p-3 text-xs" data-coach-keep="">
          <p className="font-semibold">{tt("notes_demo_note_2_title", "Interview prep checklist")}</p>
          <p className="opacity-60">{tt("notes_demo_note_2_snippet", "Questions to ask, salary range, follow-up plan…")}</p>
        </div>
      </div>
    </div>
  );
}
