import { Globe } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "../../i18n";
import { trackEvent } from "../../lib/analytics";
import { logger } from "../../lib/logger";
import { useSettingsStore } from "../../stores/settingsStore";
import { useThemeStore } from "../../stores/themeStore";
import { KiruLogo } from "../ui/branding";
import { LanguageSelect } from "../common/LanguageSelect";
import { Button } from "../ui";
import { AskDemo, ASK_DEMO_PHASES, ListenDemo, LISTEN_DEMO_PHASES, NotesDemo, NOTES_DEMO_PHASES } from "./demos";
import {
  BUTTON_SOUND,
  ENTRANCE_CLASS,
  entranceDelay,
  playSound,
  runPixelWipe,
  useBodyScrollLock,
  useScrambledText,
  useStreamedText,
  WELCOME_LOGO_SWEEPS,
  WELCOME_SOUND,
} from "./effects";
import { HandDrawnButtonFrame, ReadyStartRing } from "./HandDrawn";
import "@fontsource/kalam/400.css";
import "./tutorial.css";

// The guided tour drawn in the main window while it covers its monitor: five
// slides, three of them walking through still drawings of the windows. There
// is no way back and no way to skip; `onComplete` follows the final wipe.

export const tutorialSteps = ["welcome", "listen", "ask-live", "notes", "ready"] as const;
export type TutorialStep = (typeof tutorialSteps)[number];

export interface TutorialProps {
  isVisible: boolean;
  onComplete: () => void;
  onSkip: () => void;
}

function Block({ index, shownAt, children, className, keepClear = false }: { index: number; shownAt: number; children: ReactNode; className?: string; keepClear?: boolean }) {
  // The key restarts the entrance each time the slide is shown. A block kept
  // clear is one the coach cards never cover (the slide's own header).
  return (
    <div key={shownAt} className={`${ENTRANCE_CLASS} ${className ?? ""}`} style={{ animationDelay: `${entranceDelay(index)}s` }} data-coach-keep={keepClear ? "" : undefined}>
      {children}
    </div>
  );
}

/**
 * The slide's one action takes the focus as soon as it is drawn, so Enter or
 * Space presses it at once instead of falling on the page body. A ref
 * callback rather than an effect: the slide's blocks are drawn anew when the
 * slide is shown, and the new button must be the focused one. The entrance
 * only fades the block in, so the button is focusable from the start.
 */
const focusPrimary = (button: HTMLButtonElement | null) => {
  button?.focus({ preventScroll: true });
};

function WelcomeSlide({ onNext, shownAt }: { onNext: () => void; shownAt: number }) {
  const { t } = useTranslation();
  const appLanguage = useSettingsStore((s) => s.settings.appLanguage);
  const setAppLanguage = useSettingsStore((s) => s.setAppLanguage);
  const intro = useStreamedText(t("tutorial", "welcome_intro", "Welcome to your AI assistant — let's start with a quick tutorial."));
  const label = useScrambledText(t("tutorial", "get_started", "Get started"));
  return (
    <div
      className="flex h-full w-full flex-col items-center justify-center gap-8 text-white"
      style={{ background: "linear-gradient(to top, rgba(0,0,0,0.84), rgba(0,0,0,0.44), rgba(0,0,0,0.08)), rgba(0,0,0,0.2)" }}
      data-testid="tutorial-welcome"
    >
      <Block index={0} shownAt={shownAt}>
        <h1 className="flex items-center text-8xl font-bold tracking-tight" aria-label="KIRU">
          <span>KI</span>
          <KiruLogo size={96} stroke={4} dot={30} speedMs={800} color="white" slide slideSweeps={WELCOME_LOGO_SWEEPS} />
          <span>U</span>
        </h1>
      </Block>
      <Block index={1} shownAt={shownAt}>
        <p className="max-w-xl text-center text-lg" data-testid="tutorial-intro">
          {intro.shown}
          {intro.streaming && "▋"}
        </p>
      </Block>
      <Block index={2} shownAt={shownAt}>
        <LanguageSelect
          value={appLanguage}
          onValueChange={setAppLanguage}
          ariaLabel={t("settings", "app_language", "Interface language")}
          size="sm"
          className="w-[170px] rounded-full"
          leading={<Globe className="size-4" aria-hidden />}
        />
      </Block>
      <Block index={3} shownAt={shownAt}>
        <HandDrawnButtonFrame variant={0}>
          <Button ref={focusPrimary} size="lg" className="bg-white px-8 text-black hover:bg-white/90" onClick={onNext}>
            {label}
          </Button>
        </HandDrawnButtonFrame>
      </Block>
    </div>
  );
}

function MockupSlide({ label, heading, description, shownAt, children }: { label: string; heading: string; description: string; shownAt: number; children: ReactNode }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-6 bg-black/80 px-8 text-white">
      <Block index={0} shownAt={shownAt} className="text-center" keepClear>
        <p className="text-xs tracking-widest uppercase opacity-60">{label}</p>
        <h2 className="kiru-hand-font text-4xl">{heading}</h2>
        <p className="text-sm opacity-80">{description}</p>
      </Block>
      <Block index={1} shownAt={shownAt} className="flex w-full justify-center">
        {children}
      </Block>
    </div>
  );
}

function ReadySlide({ onStart, shownAt }: { onStart: (content: HTMLElement | null, band: HTMLElement | null) => void; shownAt: number }) {
  const { t } = useTranslation();
  const content = useRef<HTMLDivElement | null>(null);
  const band = useRef<HTMLDivElement | null>(null);
  return (
    <div className="relative flex h-full w-full items-center justify-center bg-black/80 text-white" data-testid="tutorial-ready">
      <div ref={content} className="relative flex h-full w-full items-center justify-center">
        <Block index={0} shownAt={shownAt}>
          <ReadyStartRing>
            <HandDrawnButtonFrame variant={6}>
              <Button ref={focusPrimary} size="lg" className="bg-white px-8 text-black hover:bg-white/90" onClick={() => onStart(content.current, band.current)}>
                {t("tutorial", "start_now", "Start now")}
              </Button>
            </HandDrawnButtonFrame>
          </ReadyStartRing>
        </Block>
      </div>
      <div ref={band} aria-hidden data-testid="tutorial-wipe-band" />
    </div>
  );
}

export function Tutorial({ isVisible, onComplete }: TutorialProps) {
  const { t } = useTranslation();
  const [stepIndex, setStepIndex] = useState(0);
  const [phases, setPhases] = useState({ listen: 0, ask: 0, notes: 0 });
  const [shownAt, setShownAt] = useState(0);
  const finishing = useRef(false);
  const completed = useRef(onComplete);
  completed.current = onComplete;
  const step = tutorialSteps[stepIndex];

  useBodyScrollLock(isVisible);

  // Dark while the tutorial is mounted; the mode it found comes back after.
  useEffect(() => {
    const { currentMode, setMode } = useThemeStore.getState();
    if (currentMode === "dark") return;
    setMode("dark");
    return () => useThemeStore.getState().setMode(currentMode);
  }, []);

  useEffect(() => {
    if (!isVisible) return;
    setShownAt((n) => n + 1);
    trackEvent("tutorial.step_viewed", { stepId: step, stepIndex, totalSteps: tutorialSteps.length });
    if (step === "welcome") playSound(WELCOME_SOUND.src, WELCOME_SOUND.volume);
  }, [isVisible, step, stepIndex]);

  const nextStep = () => {
    playSound(BUTTON_SOUND.src, BUTTON_SOUND.volume);
    setStepIndex((i) => Math.min(i + 1, tutorialSteps.length - 1));
  };

  const advance = (slide: "listen" | "ask" | "notes", count: number) => () => {
    if (phases[slide] < count - 1) {
      playSound(BUTTON_SOUND.src, BUTTON_SOUND.volume);
      setPhases((p) => ({ ...p, [slide]: p[slide] + 1 }));
    } else {
      nextStep();
    }
  };

  const start = (content: HTMLElement | null, band: HTMLElement | null) => {
    if (finishing.current) return;
    finishing.current = true;
    playSound(BUTTON_SOUND.src, BUTTON_SOUND.volume);
    logger.info("🎓 Tutorial completed");
    trackEvent("tutorial.completed", { totalSteps: tutorialSteps.length });
    void runPixelWipe(content, band).then(() => completed.current());
  };

  if (!isVisible) return null;
  const tt = (key: string, english: string) => t("tutorial", key, english);
  return (
    <div className="fixed inset-0 z-50 overflow-hidden" data-testid="tutorial" data-step={step}>
      {step === "welcome" && <WelcomeSlide onNext={nextStep} shownAt={shownAt} />}
      {step === "listen" && (
        <MockupSlide label={tt("listen_step_label", "01 / Listen")} heading={tt("listen_heading", "Listen")} description={tt("listen_heading_description", "See it in action, in three moves.")} shownAt={shownAt}>
          <ListenDemo phase={LISTEN_DEMO_PHASES[phases.listen]} isLastPhase={phases.listen === LISTEN_DEMO_PHASES.length - 1} onNext={advance("listen", LISTEN_DEMO_PHASES.length)} />
        </MockupSlide>
      )}
      {step === "ask-live" && (
        <MockupSlide label={tt("ask_step_label", "02 / Ask")} heading={tt("ask_heading", "Ask in action")} description={tt("ask_heading_description", "Ask follows your live session so you can chat with AI in real time.")} shownAt={shownAt}>
          <AskDemo phase={ASK_DEMO_PHASES[phases.ask]} isLastPhase={phases.ask === ASK_DEMO_PHASES.length - 1} onNext={advance("ask", ASK_DEMO_PHASES.length)} />
        </MockupSlide>
      )}
      {step === "notes" && (
        <MockupSlide label={tt("notes_step_label", "03 / Notes")} heading={tt("notes_title", "Notes")} description={tt("notes_description", "See it in action.")} shownAt={shownAt}>
          <NotesDemo phase={NOTES_DEMO_PHASES[phases.notes]} isLastPhase={phases.notes === NOTES_DEMO_PHASES.length - 1} onNext={advance("notes", NOTES_DEMO_PHASES.length)} />
        </MockupSlide>
      )}
      {step === "ready" && <ReadySlide onStart={start} shownAt={shownAt} />}
    </div>
  );
}
