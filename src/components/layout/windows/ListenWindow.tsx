import { Pause, Play, Square } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import { useToast } from "../../../contexts/ToastContext";
import { LANGUAGE_NAMES, isSupportedLanguage, useTranslation } from "../../../i18n";
import { trackEvent } from "../../../lib/analytics";
import { dockApi } from "../../../lib/api/dockApi";
import { listenApi, type ListenRequest } from "../../../lib/api/listenApi";
import { listenContextApi, type ListenContext } from "../../../lib/api/listenContextApi";
import { listenEvent } from "../../../lib/ipc";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { resizeWindowHeight, resizeWindowWidth } from "../../../lib/windowResize";
import { useAutoResize } from "../../../hooks/useAutoResize";
import { useQuotaBanner } from "../../../hooks/useQuotaBanner";
import { useSettingsStore } from "../../../stores/settingsStore";
import { AnswerFacesPrimer } from "../../ai-elements/AnswerFacesPrimer";
import { ResizeHandle as PlainResizeHandle } from "../../controls/ResizeHandle";
import { ConversationHistory as PlainConversationHistory } from "../../features/chat/ConversationHistory";
import type { UiConversation } from "../../../lib/api/conversationService";
import { ListenAnswerArea as PlainListenAnswerArea } from "../../features/listen/ListenAnswerArea";
import { ListenContextWorkspace as PlainListenContextWorkspace } from "../../features/listen/ListenContextWorkspace";
import {
  ListenRequestsPanel as PlainListenRequestsPanel,
  ListenTranscriptPanel,
  ListenTranslatePanel as PlainListenTranslatePanel,
  languageName,
} from "../../features/listen/ListenPanels";
import { ListenSidebar as PlainListenSidebar, type ListenPanel } from "../../features/listen/ListenSidebar";
import { ListenStatus as PlainListenStatus, NETWORK_INTERRUPTED } from "../../features/listen/ListenStatus";
import { shownRequest } from "../../features/listen/logic/requests";
import { formatElapsed } from "../../features/listen/logic/transcript";
import { useListenSession } from "../../features/listen/useListenSession";
import { QuotaBanner, QuotaOverlay, quotaBlocks } from "../../features/quota/QuotaBanner";
import { QuotaMetrics as PlainQuotaMetrics } from "../../features/quota/QuotaMetrics";
import { ListenConversationReadOnlyView as PlainListenConversationReadOnlyView } from "../../listen/ListenConversationReadOnlyView";
import { ListenResizeHandle as PlainListenResizeHandle } from "../../listen/ListenResizeHandle";
import { ListenAudioCheck, useAudioCheck, type AudioCheck } from "../../listen/ListenAudioCheck";
import { ListenResponsePreferences, ListenSpokenLanguages, useSpokenLanguages } from "../../listen/ListenSetupPopovers";

// The listen window (route "listen"); its own chunk.
export interface ListenWindowProps {
  listenWindowSizeRef: RefObject<HTMLDivElement | null>;
  isDragging?: boolean;
}

export const PANEL_WIDTH = 1080;
export const BARE_WIDTH = 720;
export const PANEL_SHARE_MIN = 28;
export const PANEL_SHARE_MAX = 55;
const AUDIO_SOURCE_OVERRIDE_KEY = "kiru.listen.debug.audioSourceOverride";

const clampShare = (value: number) => Math.min(PANEL_SHARE_MAX, Math.max(PANEL_SHARE_MIN, value));

function hasContext(context: ListenContext | null): boolean {
  const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";
  return context !== null && (!blank(context.description) || !blank(context.screenContext));
}

function readOverride(): string | null {
  try {
    const value = window.localStorage.getItem(AUDIO_SOURCE_OVERRIDE_KEY);
    return value === "system" || value === "mic" || value === "mix" ? value : null;
  } catch {
    return null;
  }
}

// The window holds the session's view, so every frame with realtime events
// renders it again. Its parts are memoised and given stable callbacks, so such
// a frame redraws only what shows the changed values (the transcript panel
// for a transcript line) and not the answer's Markdown, the controls or the
// popovers beside it.
const ListenStatus = memo(PlainListenStatus);
const ListenSidebar = memo(PlainListenSidebar);
const ListenAnswerArea = memo(PlainListenAnswerArea);
const ListenContextWorkspace = memo(PlainListenContextWorkspace);
const ListenRequestsPanel = memo(PlainListenRequestsPanel);
const ListenTranslatePanel = memo(PlainListenTranslatePanel);
const ListenConversationReadOnlyView = memo(PlainListenConversationReadOnlyView);
const ConversationHistory = memo(PlainConversationHistory);
const ListenResizeHandle = memo(PlainListenResizeHandle);
const QuotaMetrics = memo(PlainQuotaMetrics);
const ResizeHandle = memo(PlainResizeHandle);

/** The round stop control: while listening, and while a start still waits. */
function StopButton({ label, onStop }: { label: string; onStop: () => void }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onStop} className="rounded-full bg-red-500/80 p-1.5" data-testid="listen-stop">
      <Square size={14} />
    </button>
  );
}

/** The session's running time; its own state, so its tick redraws only itself. */
function ListenTimer({ startedAt }: { startedAt: number | null }) {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (startedAt === null) return;
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - startedAt) / 1000)), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);
  return (
    <span data-testid="listen-timer" className="font-mono text-xs tabular-nums">
      {formatElapsed(elapsed)}
    </span>
  );
}

const TranslationSelect = memo(function TranslationSelect({ value, onChoose }: { value: string; onChoose: (value: string) => void }) {
  const { t } = useTranslation();
  return (
    <select
      aria-label={t("listen", "translate_responses", "Translate responses")}
      value={value}
      onChange={(e) => onChoose(e.target.value)}
      className="no-drag rounded bg-white/10 px-1.5 py-0.5 text-xs"
    >
      <option value="">{t("listen", "no_translation", "No translation")}</option>
      {LANGUAGE_NAMES.map((l) => (
        <option key={l.code} value={l.code}>
          {l.name}
        </option>
      ))}
    </select>
  );
});

const CAPTURE_MODES = [
  ["mic", false, "capture_mode_free", "Free mode", "capture_mode_free_desc", "Uses your microphone for open conversation"],
  ["system", true, "capture_mode_interview", "Interview / Meeting", "capture_mode_interview_desc", "Uses system audio from the interview or meeting"],
] as const;

interface ListenControlsProps {
  isListening: boolean;
  isPaused: boolean;
  startedAt: number | null;
  isStarting: boolean;
  interviewMode: boolean;
  hasListenContext: boolean;
  interrupted: boolean;
  audioSource: string;
  spokenLanguages: ReturnType<typeof useSpokenLanguages>;
  audioCheck: AudioCheck;
  onTogglePause: () => void;
  onStop: () => void;
  onStart: () => void;
  onChooseSource: (source: "mic" | "system") => void;
  onAddContext: () => void;
}

/** The row under the answers: pause, time and stop while listening; start and the setup otherwise. */
const ListenControls = memo(function ListenControls(props: ListenControlsProps) {
  const { t } = useTranslation();
  const tl = (key: string, english: string) => t("listen", key, english);
  const { isListening, isPaused, isStarting, interviewMode, spokenLanguages } = props;
  return (
    <div className="flex flex-wrap items-center gap-2 border-t border-white/10 py-2" data-testid="listen-controls" data-control-row>
      {isListening ? (
        <>
          <button
            type="button"
            aria-label={isPaused ? tl("resume_tooltip", "Resume questions/answers") : tl("pause_tooltip", "Pause (transcription continues)")}
            title={isPaused ? tl("resume_tooltip", "Resume questions/answers") : tl("pause_tooltip", "Pause (transcription continues)")}
            onClick={props.onTogglePause}
            className="rounded-full bg-white/10 p-1.5"
          >
            {isPaused ? <Play size={14} /> : <Pause size={14} />}
          </button>
          <ListenTimer startedAt={props.startedAt} />
          <StopButton label={tl("stop_tooltip", "Stop recording")} onStop={props.onStop} />
        </>
      ) : (
        <>
          <button
            type="button"
            title={tl("start_tooltip", "Start recording")}
            data-testid="listen-start"
            disabled={isStarting || spokenLanguages.pending}
            onClick={props.onStart}
            className="ink-fixed flex items-center gap-1 rounded-full bg-emerald-700 px-3 py-1 text-xs text-white disabled:opacity-50"
          >
            {isStarting && <span className="size-3 animate-spin rounded-full border-2 border-white/40 border-t-white" />}
            {tl("start_listen", "Start")}
          </button>
          {isStarting && (
            // A start can wait long on the backend: the stop stays within reach,
            // and the start sequence undoes what the core finishes starting.
            <StopButton label={tl("stop_tooltip", "Stop recording")} onStop={props.onStop} />
          )}
          <fieldset className="flex items-center gap-1 text-xs" disabled={isStarting}>
            <legend className="sr-only">{tl("mode_label", "Mode")}</legend>
            <span className="opacity-70" aria-hidden="true">
              {tl("mode_label", "Mode")}
            </span>
            {CAPTURE_MODES.map(([source, interview, key, english, descKey, descEnglish]) => (
              <button
                key={source}
                type="button"
                aria-pressed={interviewMode === interview}
                data-capture-mode={source}
                title={tl(descKey, descEnglish)}
                onClick={() => {
                  if (interviewMode !== interview) props.onChooseSource(source);
                }}
                className={cn("rounded-full px-2 py-0.5", interviewMode === interview ? "bg-white/20" : "bg-white/5")}
              >
                {tl(key, english)}
              </button>
            ))}
          </fieldset>
          <button type="button" onClick={props.onAddContext} className="rounded-full bg-white/10 px-2 py-0.5 text-xs">
            {props.hasListenContext ? tl("edit_context", "Edit context") : tl("ready_add_context", "Add context")}
          </button>
          <ListenResponsePreferences disabled={isStarting} />
          <ListenSpokenLanguages languages={spokenLanguages} locked={isStarting || isListening} />
          <ListenAudioCheck check={props.audioCheck} source={props.audioSource} disabled={isStarting} />
          {props.interrupted && <p className="w-full text-xs text-amber-300">{tl("network_interrupted", NETWORK_INTERRUPTED)}</p>}
        </>
      )}
    </div>
  );
});

export function ListenWindow({ listenWindowSizeRef }: ListenWindowProps) {
  const { t } = useTranslation();
  const tl = useCallback((key: string, english: string) => t("listen", key, english), [t]);
  const { showToast } = useToast();
  const audioSource = useSettingsStore((s) => s.settings.audioSource);
  const setAudioSource = useSettingsStore((s) => s.setAudioSource);
  const interviewMode = audioSource === "system";
  const [translationEnabled, setTranslationEnabled] = useState(false);
  const [chosenLanguage, setChosenLanguage] = useState<string | null>(null);
  const translation = useRef({ enabled: false, language: null as string | null });
  translation.current = { enabled: translationEnabled, language: chosenLanguage };
  const [hasListenContext, setHasListenContext] = useState(false);
  const [promoteError, setPromoteError] = useState(false);
  const [panelShare, setPanelShare] = useState(36);
  const [historyConversation, setHistoryConversation] = useState<UiConversation | null>(null);
  const rowRef = useRef<HTMLDivElement | null>(null);

  const sendLanguage = useCallback(() => {
    const { enabled, language } = translation.current;
    if (enabled && language) void listenApi.setPreferredLanguage(language).catch((error: unknown) => logger.warn("Language not applied", { error: String(error) }));
  }, []);

  // The audio test is created after the session (it follows its state); the start reaches it through this.
  const stopAudioTest = useRef<() => void>(() => {});
  const session = useListenSession({ onListeningStarted: sendLanguage, stopAudioTest: () => stopAudioTest.current() });
  const audioCheck = useAudioCheck(audioSource, session.view.isListening);
  stopAudioTest.current = audioCheck.stopQuietly;
  const spokenLanguages = useSpokenLanguages();
  const { view } = session;
  const shown = shownRequest(view.requests, view.following, view.selectedRequestId);
  const effectiveLanguage = shown ? shown.translationLanguage : chosenLanguage;
  const quota = useQuotaBanner("listen", { isListening: view.isListening });
  const quotaBlocked = quotaBlocks(quota);

  const refreshContext = useCallback(async () => {
    const context = await listenContextApi.getListenContext().catch(() => null);
    setHasListenContext(hasContext(context));
    return context;
  }, []);

  // Mount: stored context and translation language, the audio source's corrections.
  useEffect(() => {
    void refreshContext().then((context) => {
      const language = context?.language;
      if (typeof language === "string" && language !== "auto" && isSupportedLanguage(language)) {
        setChosenLanguage(language);
        setTranslationEnabled(true);
        session.setPanel({ type: "panel", panel: "translate" });
      }
    });
    const override = readOverride();
    const current = useSettingsStore.getState().settings.audioSource;
    if (override !== null && override !== current) void setAudioSource(override);
    else if (override === null && current === "mix") void setAudioSource("mic");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    void listenContextApi
      .updateListenContext({ mode: interviewMode ? "interview" : "general" })
      .catch((error: unknown) => logger.warn("Mode not applied", { error: String(error) }));
  }, [interviewMode]);

  useEffect(() => {
    if (view.isListening) sendLanguage();
  }, [chosenLanguage, translationEnabled, view.isListening, sendLanguage]);

  // Height follows the answers until the user sizes the window by hand.
  const manualResize = useRef(false);
  const fitHeight = useCallback(() => {
    const root = listenWindowSizeRef.current;
    if (manualResize.current || !root) return;
    const available = window.screen?.availHeight;
    const limit = Math.min(800, available ? Math.floor(available * 0.85) : 800);
    let overflow = 0;
    root.querySelectorAll<HTMLElement>("[data-answer-area]").forEach((area) => {
      overflow = Math.max(overflow, area.scrollHeight - area.clientHeight);
    });
    const current = window.innerHeight;
    const target = Math.min(limit, Math.max(Math.min(520, limit), current + overflow));
    if (Math.abs(target - current) > 5) void resizeWindowHeight(target);
  }, [listenWindowSizeRef]);
  const shownAnswer = shown ? shown.answer : view.currentAnswer;
  const shownQuestion = shown ? shown.question : view.currentQuestion;
  useAutoResize({
    triggerResize: fitHeight,
    deps: [translationEnabled, shownQuestion !== "" || shownAnswer !== "", shownAnswer.length, Math.floor(shownAnswer.length / 50)],
    isRealtime: view.isAnswering,
    throttleMs: 150,
  });
  useEffect(() => {
    const timer = setTimeout(fitHeight, 100);
    return () => clearTimeout(timer);
  }, [view.transcript, view.isAnswering, fitHeight]);
  useEffect(() => {
    const timer = setTimeout(fitHeight, 50);
    return () => clearTimeout(timer);
  }, [view.currentAnswer, fitHeight]);

  // Width follows the side panel; the docked row is placed again after it.
  const firstPanel = useRef(true);
  useEffect(() => {
    if (firstPanel.current) {
      firstPanel.current = false;
      return;
    }
    void resizeWindowWidth(view.activePanel === null ? BARE_WIDTH : PANEL_WIDTH).then(() =>
      dockApi.reflow().catch((error: unknown) => logger.warn("Dock reflow failed", { error: String(error) })),
    );
  }, [view.activePanel]);
  useEffect(() => {
    const back = () => void resizeWindowWidth(BARE_WIDTH);
    window.addEventListener("beforeunload", back);
    return () => window.removeEventListener("beforeunload", back);
  }, []);

  // The bar asks this window to close.
  useEffect(() => {
    const off = Promise.resolve()
      .then(() =>
        listenEvent("listen:close-requested", () => {
          void listenApi.closeListenWindow().catch((error: unknown) => logger.warn("Close failed", { error: String(error) }));
        }),
      )
      .catch(() => () => {});
    return () => void off.then((f) => f());
  }, []);

  const { setPanel: setSessionPanel, select, mergeRequest, togglePause, stop, start } = session;
  const setPanel = useCallback((panel: ListenPanel | null) => setSessionPanel({ type: "panel", panel }), [setSessionPanel]);
  const closePanel = useCallback(() => setPanel(null), [setPanel]);
  const addContext = useCallback(() => setPanel("context"), [setPanel]);
  const previousPanel = view.previousPanel;
  const closeContext = useCallback(() => setSessionPanel({ type: "panel", panel: previousPanel }), [setSessionPanel, previousPanel]);
  const selectRequest = useCallback(
    (id: string) => {
      setPromoteError(false);
      select(id);
    },
    [select],
  );
  const followUpCreated = useCallback(
    (request: ListenRequest) => {
      mergeRequest(request);
      select(request.id);
    },
    [mergeRequest, select],
  );
  const togglePauseNow = useCallback(() => void togglePause(), [togglePause]);
  const stopNow = useCallback(() => void stop(), [stop]);
  const startNow = useCallback(() => void start(), [start]);
  const chooseSource = useCallback((source: "mic" | "system") => void setAudioSource(source), [setAudioSource]);
  const closeHistoryConversation = useCallback(() => setHistoryConversation(null), []);
  const manualResizeStart = useCallback(() => {
    manualResize.current = true;
  }, []);
  // Read when the language is chosen, so the choice needs no new callback per panel change.
  const activePanel = useRef(view.activePanel);
  activePanel.current = view.activePanel;

  const chooseLanguage = useCallback(async (value: string) => {
    if (value === "") {
      setTranslationEnabled(false);
      setChosenLanguage(null);
      if (activePanel.current === "translate") setPanel(null);
      trackEvent("listen.translation_toggled", { enabled: false });
      try {
        await listenApi.setPreferredLanguage("auto");
        showToast(tl("translation_off", "Translation OFF"), "success");
      } catch {
        showToast(tl("translation_disable_failed", "Unable to disable translation"), "error");
      }
      return;
    }
    setChosenLanguage(value);
    setTranslationEnabled(true);
    setPanel("translate");
    trackEvent("listen.translation_toggled", { enabled: true, language: value });
    try {
      await listenApi.setPreferredLanguage(value);
      showToast(`${tl("translation_on", "Translation ON")} (${languageName(value)})`, "success");
    } catch {
      showToast(tl("translation_apply_failed", "Unable to apply translation language"), "error");
    }
  }, [setPanel, showToast, tl]);
  const chooseLanguageNow = useCallback((value: string) => void chooseLanguage(value), [chooseLanguage]);

  const saveContext = useCallback(async (description: string, removeVision: boolean) => {
    try {
      await listenContextApi.updateListenContext(removeVision ? { description, screenContext: "" } : { description });
      await refreshContext();
      showToast(tl("context.apply_button", "Apply"), "success");
    } catch (error) {
      showToast(tl("context_update_failed", "Context update failed"), "error");
      throw error;
    }
  }, [refreshContext, showToast, tl]);
  const clearContext = useCallback(async () => {
    try {
      await listenContextApi.updateListenContext({ description: "" });
      await refreshContext();
      showToast(tl("context.clear_button", "Clear"), "success");
    } catch (error) {
      showToast(tl("context_update_failed", "Context update failed"), "error");
      throw error;
    }
  }, [refreshContext, showToast, tl]);

  const dragHandle = useCallback((event: PointerEvent<HTMLButtonElement>) => {
    const row = rowRef.current;
    if (!row) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const move = (e: globalThis.PointerEvent) => {
      const rect = row.getBoundingClientRect();
      if (rect.width > 0) setPanelShare(clampShare(((rect.right - e.clientX) / rect.width) * 100));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }, []);
  const resizeKey = useCallback((e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === "ArrowLeft") setPanelShare((v) => clampShare(v + 2));
    if (e.key === "ArrowRight") setPanelShare((v) => clampShare(v - 2));
  }, []);

  const sidePanel = useMemo(() => {
    switch (view.activePanel) {
      case "requests":
        return <ListenRequestsPanel requests={view.requests} shownId={shown?.id ?? null} onSelect={selectRequest} />;
      case "transcript":
        return <ListenTranscriptPanel entries={view.transcript} systemAudio={interviewMode} isListening={view.isListening} onClose={closePanel} />;
      case "translate":
        return (
          <ListenTranslatePanel
            language={effectiveLanguage}
            answer={shown ? shown.answer : view.currentAnswer}
            generating={shown?.status === "generating"}
            onClose={closePanel}
          />
        );
      case "history":
        return historyConversation ? (
          <ListenConversationReadOnlyView conversation={historyConversation} onClose={closeHistoryConversation} />
        ) : (
          <ConversationHistory type="listen" isOpen onConversationSelected={setHistoryConversation} className="min-h-0 flex-1" />
        );
      default:
        return null;
    }
  }, [
    view.activePanel,
    view.requests,
    view.transcript,
    view.isListening,
    view.currentAnswer,
    shown,
    interviewMode,
    effectiveLanguage,
    historyConversation,
    selectRequest,
    closePanel,
    closeHistoryConversation,
  ]);

  // The card's corners are rounded by its background alone, with no clip on
  // its content: clipping to a rounded box made the compositor draw each of
  // the window's layers (the scrolled answer and transcript among them)
  // through that clip, in software without a GPU, on every frame. Nothing
  // inside reaches into a corner; the quota card's shade rounds its own.
  return (
    <div ref={listenWindowSizeRef} data-testid="listen-window" className="flex h-screen flex-col rounded-xl bg-(--theme-card) text-(--theme-text,#fff)">
      <header className="draggable-area flex items-center gap-2 px-3 py-1.5">
        <ListenStatus
          isStarting={session.isStarting}
          isListening={view.isListening}
          isPaused={view.isPaused}
          isAnswering={view.isAnswering}
          sessionActive={view.sessionActive}
          pipeline={view.pipeline}
        />
        <div className="flex-1" />
        <TranslationSelect value={translationEnabled && chosenLanguage ? chosenLanguage : ""} onChoose={chooseLanguageNow} />
        <QuotaMetrics feature="listen" className="no-drag" />
      </header>
      <QuotaBanner decision={quota} />
      <div className="relative flex min-h-0 flex-1">
        {/* Out of quota and not listening: the card covers the row, and nothing under it takes a press or the focus. */}
        <QuotaOverlay decision={quota} className="rounded-b-xl" />
        <div className="flex min-h-0 flex-1" inert={quotaBlocked}>
          <ListenSidebar
            activePanel={view.activePanel}
            isListening={view.isListening}
            hasListenContext={hasListenContext}
            translationEnabled={translationEnabled}
            onPanelChange={setPanel}
          />
          {view.activePanel === "context" ? (
            <ListenContextWorkspace
              interviewMode={interviewMode}
              onSave={saveContext}
              onClear={clearContext}
              onClose={closeContext}
            />
          ) : (
            <div ref={rowRef} className="flex min-h-0 flex-1 gap-2 pr-2">
              <div className="flex min-h-0 min-w-0 flex-1 flex-col">
                <ListenAnswerArea
                  shown={shown}
                  hasRequests={view.requests.length > 0}
                  following={view.following}
                  requestError={view.requestError}
                  currentQuestion={view.currentQuestion}
                  currentAnswer={view.currentAnswer}
                  language={effectiveLanguage}
                  isListening={view.isListening}
                  isPaused={view.isPaused}
                  hasListenContext={hasListenContext}
                  promoteError={promoteError}
                  setPromoteError={setPromoteError}
                  onFollowLive={session.follow}
                  onSelect={selectRequest}
                  onFollowUpCreated={followUpCreated}
                  onAddContext={addContext}
                />
                <ListenControls
                  isListening={view.isListening}
                  isPaused={view.isPaused}
                  startedAt={view.startedAt}
                  isStarting={session.isStarting}
                  interviewMode={interviewMode}
                  hasListenContext={hasListenContext}
                  interrupted={view.pipeline.interrupted}
                  audioSource={audioSource}
                  spokenLanguages={spokenLanguages}
                  audioCheck={audioCheck}
                  onTogglePause={togglePauseNow}
                  onStop={stopNow}
                  onStart={startNow}
                  onChooseSource={chooseSource}
                  onAddContext={addContext}
                />
              </div>
              {sidePanel !== null && (
                <>
                  <ListenResizeHandle onPointerDown={dragHandle} onKeyDown={resizeKey} />
                  <aside className="flex min-h-0 flex-col py-2" style={{ width: `${panelShare}%`, minWidth: 280 }}>
                    {sidePanel}
                  </aside>
                </>
              )}
            </div>
          )}
        </div>
      </div>
      <AnswerFacesPrimer />
      <ResizeHandle
        minWidth={400}
        maxWidth={1400}
        minHeight={200}
        maxHeight={800}
        onResizeStart={manualResizeStart}
      />
    </div>
  );
}
