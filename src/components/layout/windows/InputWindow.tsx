import { Eye, EyeOff, History, MonitorUp, SquarePen } from "lucide-react";
import { useCallback, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "../../../i18n";
import type { AskChatMessage, MessageCapture } from "../../../hooks/useAskChat";
import { useAutoResize } from "../../../hooks/useAutoResize";
import { currentWindow } from "../../../lib/ipc";
import { shownAskMessages } from "../../../lib/askDisplay";
import { cn } from "../../../lib/utils";
import { resizeWindowHeight } from "../../../lib/windowResize";
import { ResizeHandle } from "../../controls/ResizeHandle";
import { useAskScreenReference } from "../../features/ask/useAskScreenReference";
import { ChatInterface } from "../../features/chat/ChatInterface";
import { FeatureQuotaBanner } from "../../features/quota/QuotaBanner";
import { QuotaMetrics } from "../../features/quota/QuotaMetrics";
import type { UiConversation } from "../../../lib/api/conversationService";

// The Ask window (route "input"): a floating card with its status line, the
// conversation, the prompt field and the screen controls; its own chunk.

export interface InputWindowProps {
  inputWindowSizeRef: RefObject<HTMLDivElement | null>;
  chatScrollRef: RefObject<HTMLDivElement | null>;
  chatEndRef: RefObject<HTMLDivElement | null>;
  isTextChatting: boolean;
  textChatResponse: string;
  inputText: string;
  setInputText: (text: string) => void;
  onSendText: (text: string, capture?: MessageCapture) => void;
  includeListenContext: boolean;
  setIncludeListenContext: (on: boolean) => void;
  chatMessages: readonly AskChatMessage[];
  activeConversationId: string | null;
  onConversationSelected: (conversation: UiConversation | null) => void;
}

export const CARD_HEIGHT = { min: 400, max: 480 };
const HEIGHT_TOLERANCE_PX = 10;
const ANALYSIS_PROMPT_EN =
  "Analyze this screen. If it contains a question or task, answer or solve it directly. Choose a useful format; include JavaScript code for coding tasks unless another language is specified.";
const EXTRA_HEIGHT_PX = 24 + 16;

type Status = { key: string; english: string; dot: string };

function statusOf(waitingCapture: boolean, isTextChatting: boolean, hasText: boolean): Status {
  if (waitingCapture) return { key: "status_capturing", english: "Capturing screen…", dot: "bg-amber-400 animate-pulse" };
  if (isTextChatting && hasText) return { key: "status_responding", english: "Responding…", dot: "bg-green-400 animate-pulse" };
  if (isTextChatting) return { key: "status_thinking", english: "Thinking…", dot: "bg-amber-400 animate-pulse" };
  return { key: "status_ready", english: "Ready", dot: "bg-white/30" };
}

export function InputWindow({
  inputWindowSizeRef,
  chatScrollRef,
  chatEndRef,
  isTextChatting,
  textChatResponse,
  inputText,
  setInputText,
  onSendText,
  includeListenContext,
  setIncludeListenContext,
  chatMessages,
  onConversationSelected,
}: InputWindowProps) {
  const { t } = useTranslation();
  const ta = (key: string, english: string) => t("ask", key, english);
  const screen = useAskScreenReference();
  const [historyOpen, setHistoryOpen] = useState(false);
  const [provisional, setProvisional] = useState<AskChatMessage | null>(null);
  const sendingView = useRef(false);
  const titleRef = useRef<HTMLDivElement | null>(null);
  const inputSectionRef = useRef<HTMLDivElement | null>(null);
  const manualResize = useRef(false);

  const screenBusy = screen.busy || provisional !== null;
  const blocked = isTextChatting || screenBusy;

  const focusField = useCallback(() => {
    inputWindowSizeRef.current?.querySelector("textarea")?.focus();
  }, [inputWindowSizeRef]);
  const { captureForQuestion } = screen;

  const send = useCallback(
    async (text: string, forceCapture: boolean) => {
      const question = text.trim();
      if (question === "" || sendingView.current || screen.busy) return;
      sendingView.current = true;
      try {
        const withCapture = forceCapture || screen.hasReference;
        if (!withCapture) {
          onSendText(question);
          return;
        }
        const former = inputText;
        setProvisional({ id: `capture-${Date.now()}`, content: question, from: "user", timestamp: new Date() });
        setInputText("");
        try {
          const capture = await captureForQuestion();
          if (capture === null) {
            setInputText(former);
            return;
          }
          onSendText(question, capture);
        } finally {
          setProvisional(null);
        }
      } finally {
        sendingView.current = false;
        focusField();
      }
    },
    [inputText, onSendText, screen.busy, screen.hasReference, captureForQuestion, setInputText, focusField],
  );

  const startOver = useCallback(
    async (conversation: UiConversation | null) => {
      if (!(await screen.clear())) return;
      onConversationSelected(conversation);
    },
    [onConversationSelected, screen],
  );

  const shownMessages = useMemo(
    () =>
      provisional
        ? [...chatMessages, provisional]
        : chatMessages,
    [chatMessages, provisional],
  );

  // The card's height follows its content, until the user resizes it by hand.
  const fitHeight = useCallback(() => {
    if (manualResize.current) return;
    const title = titleRef.current?.offsetHeight || 32;
    const input = inputSectionRef.current?.offsetHeight || 120;
    const log = chatScrollRef.current?.scrollHeight || 120;
    const wanted = Math.min(CARD_HEIGHT.max, Math.max(CARD_HEIGHT.min, title + input + log + EXTRA_HEIGHT_PX));
    const win = currentWindow();
    Promise.all([win.innerSize(), win.scaleFactor()])
      .then(([size, scale]) => {
        const current = size.height / (scale > 0 ? scale : 1);
        if (Math.abs(current - wanted) > HEIGHT_TOLERANCE_PX) return resizeWindowHeight(wanted);
      })
      .catch(() => {});
  }, [chatScrollRef]);
  useAutoResize({
    triggerResize: fitHeight,
    deps: [textChatResponse !== "", shownMessages.length, textChatResponse.length, Math.floor(textChatResponse.length / 50)],
    isRealtime: isTextChatting,
    throttleMs: 150,
  });

  const status = statusOf(provisional !== null, isTextChatting, textChatResponse !== "");
  const analyzePrompt = ta("screen_analysis_prompt", ANALYSIS_PROMPT_EN);
  const analyzeLabel = ta("analyze_screen", "Analyze screen");
  // What the log draws: the analysis question by its button's name, screen answers' code as code blocks.
  const loggedMessages = useMemo(
    () => shownAskMessages(shownMessages, [analyzePrompt, ANALYSIS_PROMPT_EN], analyzeLabel),
    [shownMessages, analyzePrompt, analyzeLabel],
  );

  const selectedListed = screen.monitors.some((m) => m.id === screen.selectedMonitorId);

  const screenControls = (
    <div className="flex items-center gap-1">
      <span className="mx-1 h-4 w-px bg-white/15" aria-hidden="true" />
      {screen.monitors.length > 1 && (
        <select
          className={cn(
            "no-drag max-w-40 shrink-0 rounded bg-white/5 px-1 py-0.5 text-xs",
            screen.attention.active && "ring-2 ring-amber-400",
          )}
          aria-label={ta("screen_to_analyze", "Screen to analyze")}
          value={screen.selectedMonitorId ?? ""}
          disabled={blocked}
          onFocus={() => void screen.refreshMonitors(false)}
          onChange={(event) => void screen.chooseMonitor(Number(event.target.value))}
        >
          {screen.selectedMonitorId === undefined && <option value="" disabled>{ta("screen_to_analyze", "Screen to analyze")}</option>}
          {screen.selectedMonitorId !== undefined && !selectedListed && (
            <option value={screen.selectedMonitorId} disabled>
              {ta("screen_disconnected", "Screen disconnected")}
            </option>
          )}
          {screen.monitors.map((monitor, index) => (
            <option key={monitor.id} value={monitor.id}>
              {`${index + 1}. ${monitor.name} · ${monitor.width}×${monitor.height}`}
            </option>
          ))}
        </select>
      )}
      <button
        type="button"
        className="no-drag flex shrink-0 items-center gap-1 rounded-full px-2 py-1 text-xs whitespace-nowrap opacity-80 hover:opacity-100 disabled:opacity-40"
        disabled={blocked}
        onClick={() => void send(analyzePrompt, true)}
      >
        <MonitorUp className="size-3.5" />
        {analyzeLabel}
      </button>
      <button
        type="button"
        className="no-drag shrink-0 rounded-full p-1.5 opacity-80 hover:opacity-100 disabled:opacity-40"
        aria-pressed={screen.status.active}
        title={screen.status.active ? ta("stop_following", "Stop following") : ta("follow_screen", "Follow my screen")}
        aria-label={screen.status.active ? ta("stop_following", "Stop following") : ta("follow_screen", "Follow my screen")}
        disabled={screenBusy}
        onClick={() => void screen.toggleFollow()}
      >
        {screen.status.active ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
      </button>
    </div>
  );

  return (
    <div ref={inputWindowSizeRef} className="relative flex h-screen w-full flex-col overflow-hidden rounded-2xl bg-(--theme-card) text-(--theme-text)">
      <div ref={titleRef} className="draggable-area flex items-center gap-2 px-3 py-2">
        <span className={cn("size-2 rounded-full", status.dot)} aria-hidden="true" />
        <span className="text-xs opacity-80" role="status" data-testid="ask-status">
          {ta(status.key, status.english)}
        </span>
        <div className="ml-auto flex items-center gap-1">
          <button
            type="button"
            className="no-drag rounded-full p-1.5 opacity-80 hover:opacity-100"
            aria-pressed={historyOpen}
            aria-label={historyOpen ? ta("close_history", "Close history") : ta("open_history", "Open history")}
            title={historyOpen ? ta("close_history", "Close history") : ta("open_history", "Open history")}
            onClick={() => setHistoryOpen((open) => !open)}
          >
            <History className="size-4" />
          </button>
          <button
            type="button"
            className="no-drag rounded-full p-1.5 opacity-80 hover:opacity-100 disabled:opacity-40"
            aria-label={ta("new_conversation", "New conversation")}
            title={ta("new_conversation", "New conversation")}
            disabled={blocked}
            onClick={() => void startOver(null)}
          >
            <SquarePen className="size-4" />
          </button>
        </div>
      </div>
      <FeatureQuotaBanner feature="ask" showConversation={shownMessages.length > 0} />
      <ChatInterface
        messages={loggedMessages}
        textChatResponse={textChatResponse}
        isTextChatting={blocked}
        isCapturing={provisional !== null}
        inputText={inputText}
        setInputText={setInputText}
        onSubmit={() => void send(inputText, false)}
        placeholder={ta("ask_placeholder", "Ask anything...")}
        emptyStateTitle={ta("empty_title", "What can I help you with?")}
        emptyStateDescription={ta("empty_description", "Ask a question, explore an idea, or use your current Listen context.")}
        neutralUserMessages
        includeListenContext={includeListenContext}
        onIncludeListenContextChange={setIncludeListenContext}
        showModelSelector={!screen.hasReference}
        modelContext="text"
        showSuggestions={false}
        showConversationSidebar
        historyWindowAnchor="input"
        historyOpen={historyOpen}
        onHistoryOpenChange={setHistoryOpen}
        conversationType="ask"
        onConversationSelected={(conversation) => void startOver(conversation)}
        extraToolbarContent={screenControls}
        extraInputContent={<QuotaMetrics feature="ask" className="whitespace-normal" />}
        chatScrollRef={chatScrollRef}
        chatEndRef={chatEndRef}
        inputSectionRef={inputSectionRef}
      />
      <ResizeHandle
        minWidth={400}
        maxWidth={1200}
        minHeight={200}
        maxHeight={800}
        onResizeStart={() => {
          manualResize.current = true;
        }}
      />
    </div>
  );
}
