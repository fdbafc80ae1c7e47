import { Ear, EarOff, RefreshCw, SendHorizontal } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useFollowBottom } from "../../../hooks/useFollowBottom";
import { useTranslation } from "../../../i18n";
import { dockApi } from "../../../lib/api/dockApi";
import { logger } from "../../../lib/logger";
import { cn } from "../../../lib/utils";
import { resizeWindowWidth } from "../../../lib/windowResize";
import { openAnswerLink } from "../../ai-elements/openAnswerLink";
import { Response } from "../../ai-elements/Response";
import { KiruLogo } from "../../ui/branding";
import { AskModelSelector } from "../ask/AskModelSelector";
import { ConversationHistory } from "./ConversationHistory";
import type { UiConversation } from "../../../lib/api/conversationService";
import { SuggestionsBar, type SuggestionVariant } from "./SuggestionsBar";

// The chat surface shared by the Ask and listen windows: the log, the prompt
// field with its toolbar, and the history side panel.

export interface ChatSurfaceMessage {
  id: string;
  content: string;
  from: "user" | "assistant";
  timestamp: Date;
  metadata?: { tokensUsed?: number; model?: string; responseLimited?: boolean };
}

export const HISTORY_OPEN_WIDTH = 940;
export const HISTORY_CLOSED_WIDTH = 600;
export const SLOW_FIRST_TOKEN_MS = 3500;
export const SLOW_ANALYSIS_MS = 4500;
const FOLLOW_DISTANCE_PX = 48;
const RESIZE_WHEEL_GRACE_MS = 250;
const PANEL_SHARE = { initial: 0.36, min: 0.3, max: 0.55, step: 0.02 };

export interface ChatInterfaceProps {
  messages?: readonly ChatSurfaceMessage[];
  textChatResponse: string;
  isTextChatting: boolean;
  chatResponse?: string;
  isCapturing?: boolean;
  isAnalyzing?: boolean;
  inputText: string;
  setInputText: (text: string) => void;
  onSubmit: () => void;
  placeholder?: string;
  emptyStateTitle?: string;
  emptyStateDescription?: string;
  neutralUserMessages?: boolean;
  showListenContext?: boolean;
  includeListenContext?: boolean;
  onIncludeListenContextChange?: (on: boolean) => void;
  showModelSelector?: boolean;
  modelContext?: "text" | "vision-response";
  showVisionRefresh?: boolean;
  onVisionRefresh?: () => void;
  showSuggestions?: boolean;
  suggestions?: readonly string[];
  onSuggestionClick?: (text: string) => void;
  suggestionVariant?: SuggestionVariant;
  showConversationSidebar?: boolean;
  historyWindowAnchor?: string;
  historyOpen?: boolean;
  onHistoryOpenChange?: (open: boolean) => void;
  conversationType?: string;
  onConversationSelected?: (conversation: UiConversation) => void;
  extraToolbarContent?: ReactNode;
  extraInputContent?: ReactNode;
  inputStartContent?: ReactNode;
  inputAttachmentPreview?: ReactNode;
  chatScrollRef?: RefObject<HTMLDivElement | null>;
  chatEndRef?: RefObject<HTMLDivElement | null>;
  /** The input section, whose height the Ask card's height uses. */
  inputSectionRef?: RefObject<HTMLDivElement | null>;
  className?: string;
}

function isComposing(event: React.KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

function useElapsed(running: boolean, ms: number): boolean {
  const [passed, setPassed] = useState(false);
  useEffect(() => {
    setPassed(false);
    if (!running) return;
    const timer = setTimeout(() => setPassed(true), ms);
    return () => clearTimeout(timer);
  }, [running, ms]);
  return running && passed;
}

function AssistantRow({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-start gap-2" data-from="assistant">
      <KiruLogo size={20} className="mt-1 shrink-0" />
      <div className="max-w-[80%] min-w-0 rounded-lg bg-white/5 px-3 py-2 text-sm">{children}</div>
    </div>
  );
}

function UserRow({ content, neutral, me }: { content: string; neutral: boolean; me: string }) {
  return (
    <div className="flex flex-row-reverse items-start gap-2" data-from="user">
      <div
        className={cn(
          "flex size-6 shrink-0 items-center justify-center rounded-full text-[10px] font-semibold",
          neutral ? "bg-white/10" : "bg-(--primary) text-(--primary-foreground)",
        )}
        aria-hidden="true"
      >
        {me}
      </div>
      <div className="max-w-[80%] min-w-0 rounded-lg bg-white/10 px-3 py-2 text-sm break-words whitespace-pre-wrap">{content}</div>
    </div>
  );
}

export function ChatInterface({
  messages = [],
  textChatResponse,
  isTextChatting,
  chatResponse,
  isCapturing = false,
  isAnalyzing = false,
  inputText,
  setInputText,
  onSubmit,
  placeholder,
  emptyStateTitle,
  emptyStateDescription,
  neutralUserMessages = false,
  showListenContext = true,
  includeListenContext,
  onIncludeListenContextChange,
  showModelSelector = true,
  modelContext = "text",
  showVisionRefresh = false,
  onVisionRefresh,
  showSuggestions = true,
  suggestions = [],
  onSuggestionClick,
  suggestionVariant = "secondary",
  showConversationSidebar = false,
  historyWindowAnchor,
  historyOpen = false,
  onHistoryOpenChange,
  conversationType,
  onConversationSelected,
  extraToolbarContent,
  extraInputContent,
  inputStartContent,
  inputAttachmentPreview,
  chatScrollRef,
  chatEndRef,
  inputSectionRef,
  className,
}: ChatInterfaceProps) {
  const { t } = useTranslation();
  const ta = (key: string, english: string) => t("ask", key, english);
  const [ownListenContext, setOwnListenContext] = useState(true);
  const listenOn = includeListenContext ?? ownListenContext;
  const setListenOn = (on: boolean) => {
    if (includeListenContext === undefined) setOwnListenContext(on);
    onIncludeListenContextChange?.(on);
  };
  const [composing, setComposing] = useState(false);
  const busy = isTextChatting || isCapturing || isAnalyzing;

  const ownScroll = useRef<HTMLDivElement | null>(null);
  const scrollRef = chatScrollRef ?? ownScroll;
  const ownEnd = useRef<HTMLDivElement | null>(null);
  const endRef = chatEndRef ?? ownEnd;
  const followBottom = useRef(true);
  const lastResize = useRef(0);

  const awaitingText = isTextChatting && textChatResponse === "";
  const slowFirstToken = useElapsed(awaitingText, SLOW_FIRST_TOKEN_MS);
  const slowAnalysis = useElapsed(isAnalyzing && (chatResponse ?? "") === "", SLOW_ANALYSIS_MS);

  const leading = chatResponse ?? "";
  const showLeading =
    leading !== "" && !isAnalyzing && !messages.some((m) => m.from === "assistant" && m.content.trim() === leading.trim());
  const nothingUnderway = !showLeading && !isCapturing && !isAnalyzing && !isTextChatting;

  // A new answer, capture or analysis follows the bottom again.
  useEffect(() => {
    if (busy) followBottom.current = true;
  }, [busy]);

  useFollowBottom(scrollRef, followBottom, [messages, textChatResponse, chatResponse]);

  useEffect(() => {
    const element = scrollRef.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      lastResize.current = Date.now();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [scrollRef]);

  const onWheel = (event: React.WheelEvent) => {
    if (event.deltaY < 0 && Date.now() - lastResize.current > RESIZE_WHEEL_GRACE_MS) followBottom.current = false;
  };
  const onScroll = () => {
    const element = scrollRef.current;
    if (!element) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_DISTANCE_PX) followBottom.current = true;
  };

  const submit = () => {
    if (busy || composing || inputText.trim() === "") return;
    onSubmit();
  };

  // The window widens for the history panel; the first display changes nothing.
  const firstHistory = useRef(true);
  useEffect(() => {
    if (!showConversationSidebar || !historyWindowAnchor) return;
    if (firstHistory.current) {
      firstHistory.current = false;
      return;
    }
    void resizeWindowWidth(historyOpen ? HISTORY_OPEN_WIDTH : HISTORY_CLOSED_WIDTH).then(() =>
      dockApi.reflow().catch((error: unknown) => logger.warn("Failed to reflow the dock", { error: String(error) })),
    );
  }, [historyOpen, showConversationSidebar, historyWindowAnchor]);
  useEffect(() => {
    if (!showConversationSidebar || !historyWindowAnchor) return;
    return () => {
      void resizeWindowWidth(HISTORY_CLOSED_WIDTH);
    };
  }, [showConversationSidebar, historyWindowAnchor]);

  const [panelShare, setPanelShare] = useState(PANEL_SHARE.initial);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const clampShare = (share: number) => Math.min(PANEL_SHARE.max, Math.max(PANEL_SHARE.min, share));
  const dragGrip = useCallback((event: React.PointerEvent) => {
    event.preventDefault();
    const move = (e: PointerEvent) => {
      const box = containerRef.current?.getBoundingClientRect();
      if (!box || box.width <= 0) return;
      setPanelShare(clampShare((box.right - e.clientX) / box.width));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }, []);
  const keyGrip = (event: React.KeyboardEvent) => {
    if (event.key === "ArrowLeft") setPanelShare((s) => clampShare(s + PANEL_SHARE.step));
    if (event.key === "ArrowRight") setPanelShare((s) => clampShare(s - PANEL_SHARE.step));
  };

  const sidePanel = showConversationSidebar && historyWindowAnchor !== undefined && historyOpen;
  const me = ta("me", "ME");

  return (
    <div ref={containerRef} className={cn("flex min-h-0 flex-1 gap-0", className)}>
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        <div
          ref={scrollRef}
          className="min-h-0 flex-1 space-y-3 overflow-y-auto px-3 py-2"
          role="log"
          aria-live="polite"
          onWheel={onWheel}
          onScroll={onScroll}
        >
          {showLeading && (
            <AssistantRow>
              <Response onOpenLink={openAnswerLink}>{leading}</Response>
            </AssistantRow>
          )}
          {(isCapturing || isAnalyzing) && leading === "" && (
            <AssistantRow>
              <span className="opacity-70">{isCapturing ? ta("capturing_screen", "Capturing screen…") : ta("thinking", "Thinking...")}</span>
              {slowAnalysis && <p className="mt-1 text-xs opacity-60">{ta("still_analyzing", "Still analyzing screenshot details...")}</p>}
            </AssistantRow>
          )}
          {isAnalyzing && leading !== "" && (
            <AssistantRow>
              <Response onOpenLink={openAnswerLink}>{leading}</Response>
            </AssistantRow>
          )}
          {messages.map((message) =>
            message.from === "user" ? (
              <UserRow key={message.id} content={message.content} neutral={neutralUserMessages} me={me} />
            ) : (
              <AssistantRow key={message.id}>
                {message.content === "" ? (
                  <>
                    <span className="opacity-70">{ta("thinking", "Thinking...")}</span>
                    {slowFirstToken && (
                      <p className="mt-1 text-xs opacity-60">
                        {ta("first_token_slow", "First token is slower than usual, response is on the way...")}
                      </p>
                    )}
                  </>
                ) : (
                  <Response onOpenLink={openAnswerLink}>{message.content}</Response>
                )}
                {message.metadata?.responseLimited === true && (
                  <p className="mt-2 text-xs opacity-60">
                    {ta("length_limit", "Response reached its length limit. You can ask to continue.")}
                  </p>
                )}
              </AssistantRow>
            ),
          )}
          {messages.length === 0 && nothingUnderway && (emptyStateTitle || emptyStateDescription) && (
            <div className="flex flex-col items-center justify-center gap-1 py-6 text-center" data-testid="chat-empty">
              {emptyStateTitle && <p className="text-sm font-medium">{emptyStateTitle}</p>}
              {emptyStateDescription && <p className="text-xs opacity-60">{emptyStateDescription}</p>}
            </div>
          )}
          <div ref={endRef} />
        </div>

        <div ref={inputSectionRef} className="shrink-0 px-3 pb-2" data-busy={busy ? "true" : "false"}>
          {showSuggestions && suggestions.length > 0 && (
            <SuggestionsBar suggestions={suggestions} onSuggestionClick={onSuggestionClick} variant={suggestionVariant} />
          )}
          <div className="flex items-end gap-2 rounded-xl border border-white/10 bg-white/5 p-2">
            {inputStartContent}
            <div className="flex min-w-0 flex-1 flex-col">
              {inputAttachmentPreview}
              <textarea
                className="no-drag max-h-32 min-h-9 w-full resize-none bg-transparent text-sm outline-none"
                rows={1}
                value={inputText}
                placeholder={placeholder ?? ta("chat_placeholder", "Ask anything...")}
                aria-label={placeholder ?? ta("chat_placeholder", "Ask anything...")}
                onChange={(event) => setInputText(event.target.value)}
                onCompositionStart={() => setComposing(true)}
                onCompositionEnd={() => setComposing(false)}
                onKeyDown={(event) => {
                  if (event.key !== "Enter" || event.shiftKey) return;
                  if (isComposing(event)) return;
                  event.preventDefault();
                  submit();
                }}
              />
            </div>
            <button
              type="button"
              className="no-drag rounded-full p-2 opacity-80 hover:opacity-100 disabled:opacity-40"
              aria-label={ta("send", "Send")}
              disabled={busy || inputText.trim() === ""}
              onClick={submit}
            >
              <SendHorizontal className="size-4" />
            </button>
          </div>
          {/* The controls keep one line at every width the window takes; only the figures at the right may break into lines. */}
          <div className="mt-1 flex flex-nowrap items-center gap-1 whitespace-nowrap" data-testid="chat-toolbar">
            {showListenContext && (
              <button
                type="button"
                className="no-drag shrink-0 rounded-full p-1.5 opacity-80 hover:opacity-100 disabled:opacity-40"
                aria-pressed={listenOn}
                title={
                  listenOn
                    ? ta("listen_context_on", "Listen context enabled — Ask can use your CV, documents and recent transcript")
                    : ta("listen_context_off", "Listen context disabled — Ask won't use your CV, documents or transcript")
                }
                disabled={busy}
                onClick={() => setListenOn(!listenOn)}
              >
                {listenOn ? <Ear className="size-4" /> : <EarOff className="size-4" />}
              </button>
            )}
            {showVisionRefresh && (
              <button
                type="button"
                className="no-drag shrink-0 rounded-full p-1.5 opacity-80 hover:opacity-100 disabled:opacity-40"
                title={ta("capture_again", "Capture screen again")}
                aria-label={ta("capture_again", "Capture screen again")}
                disabled={busy}
                onClick={() => onVisionRefresh?.()}
              >
                <RefreshCw className={cn("size-4", (isCapturing || isAnalyzing) && "animate-spin")} />
              </button>
            )}
            {showModelSelector && <AskModelSelector context={modelContext === "text" ? "ask" : "vision"} disabled={busy} />}
            {extraToolbarContent && <div className="flex shrink-0 items-center">{extraToolbarContent}</div>}
            <div className="ml-auto min-w-0 text-right leading-tight whitespace-normal">{extraInputContent}</div>
          </div>
        </div>
      </div>

      {sidePanel && (
        <>
          {/* A focusable separator is a splitter, moved by the arrow keys. */}
          {/* eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions -- the splitter widget takes pointer and keys */}
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label={ta("resize_panel", "Resize side panel")}
            // eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex -- a splitter is focusable
            tabIndex={0}
            className="no-drag w-1.5 shrink-0 cursor-col-resize bg-white/5 hover:bg-white/15"
            onPointerDown={dragGrip}
            onKeyDown={keyGrip}
          />
          <aside className="flex min-h-0 min-w-[260px] flex-col" style={{ width: `${panelShare * 100}%` }}>
            <ConversationHistory
              className="min-h-0 flex-1"
              type={conversationType}
              isOpen={historyOpen}
              onConversationSelected={(conversation) => {
                onConversationSelected?.(conversation);
                onHistoryOpenChange?.(false);
              }}
            />
          </aside>
        </>
      )}
    </div>
  );
}
