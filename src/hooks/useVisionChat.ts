import { useCallback, useEffect, useRef, useState } from "react";
import { sessionToken } from "../lib/api/authApi";
import { trackEvent } from "../lib/analytics";
import { chatApi } from "../lib/api/chatApi";
import { screenApi } from "../lib/api/screenApi";
import { windowApi } from "../lib/api/windowApi";
import { textChatErrorMessage } from "../lib/errors";
import { logger } from "../lib/logger";
import type { UnlistenFn } from "../lib/ipc";
import { i18n, resolveLanguage, translate } from "../i18n";
import { NOT_AUTHENTICATED, VISION_MAX_TOKENS } from "./useAskChat";

// The Vision answer: one grab of the screen sent with a prompt, the reply
// streamed into one text. Every window creates it; only the "context" page
// listens to the stream, so the Ask window's chunks never land here.

export const VISION_ANSWER_KEY = "vision-last-response";
export const VISION_AUTO_START_MS = 500;

export interface VisionChatOptions {
  initialChatResponse?: string;
  onChatResponseChange?: (text: string) => void;
  activeConversationId?: string | null;
  onActiveConversationIdChange?: (id: string | null) => void;
  isContextWindow: boolean;
}

function askText(key: string, english: string): string {
  return translate(resolveLanguage(i18n.language), "ask", key, english);
}

export function useVisionChat({ initialChatResponse = "", onChatResponseChange, isContextWindow }: VisionChatOptions) {
  const [isCapturing, setIsCapturing] = useState(false);
  const [isAnalyzing, setIsAnalyzing] = useState(false);
  const [chatResponse, setChatResponseState] = useState(initialChatResponse);
  const [error, setError] = useState<string | null>(null);

  const answer = useRef(initialChatResponse);
  const busy = useRef(false);
  const streaming = useRef(false);
  const onChange = useRef(onChatResponseChange);
  onChange.current = onChatResponseChange;

  const setChatResponse = useCallback((text: string) => {
    answer.current = text;
    setChatResponseState(text);
    onChange.current?.(text);
  }, []);

  const analyze = useCallback(
    async (prompt: string, isFollowUpPrompt: boolean) => {
      // One question at a time: a second one would fold its chunks into the first answer.
      if (busy.current) return;
      busy.current = true;
      setError(null);
      trackEvent("vision.capture_analyze_started", { isFollowUpPrompt });
      try {
        setIsCapturing(true);
        let image: string;
        try {
          image = await screenApi.captureScreen();
        } catch (failure) {
          logger.warn("[Vision] screen capture failed", { error: String(failure) });
          trackEvent("vision.analysis_failed", { stage: "permission" });
          setError(askText("screen_unavailable", "Screen unavailable. Check screen-recording permission or choose a recent capture and retry."));
          return;
        } finally {
          setIsCapturing(false);
        }
        setIsAnalyzing(true);
        setChatResponse("");
        try {
          const token = await sessionToken();
          if (token === null) throw new Error(NOT_AUTHENTICATED);
          streaming.current = true;
          await chatApi.streamVisionChat(prompt, image, token, VISION_MAX_TOKENS);
          trackEvent("vision.analysis_completed", { reason: "complete", responseLength: answer.current.length });
        } catch (failure) {
          logger.error("[Vision] analysis failed", {}, failure);
          trackEvent("vision.analysis_completed", { reason: "error", responseLength: answer.current.length });
          trackEvent("vision.analysis_failed", { stage: "capture_or_stream" });
          setError(textChatErrorMessage(failure));
        }
      } finally {
        streaming.current = false;
        busy.current = false;
        setIsAnalyzing(false);
      }
    },
    [setChatResponse],
  );

  const handleAutoCaptureAndAnalyze = useCallback(
    async () => await analyze(askText("screen_analysis_prompt", "Analyze this screen."), false),
    [analyze],
  );

  const handleAnalyzeWithPrompt = useCallback(
    async (prompt: string) => {
      const asked = prompt.trim();
      await (asked === "" ? handleAutoCaptureAndAnalyze() : analyze(asked, true));
    },
    [analyze, handleAutoCaptureAndAnalyze],
  );

  useEffect(() => {
    if (!isContextWindow) return;
    const onChunk = (chunk: string) => {
      if (!streaming.current || typeof chunk !== "string" || chunk === "") return;
      setChatResponse(answer.current + chunk);
    };
    const onEnd = () => {
      // The command settles right after; the view is free as soon as the text is whole.
      setIsAnalyzing(false);
    };
    const stops: Promise<UnlistenFn>[] = [chatApi.onChunk(onChunk), chatApi.onEnd(onEnd)].map((p) => p.catch(() => () => {}));
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [isContextWindow, setChatResponse]);

  return {
    isCapturing,
    isAnalyzing,
    setIsAnalyzing,
    chatResponse,
    setChatResponse,
    error,
    handleAutoCaptureAndAnalyze,
    handleAnalyzeWithPrompt,
  };
}

export type VisionChat = ReturnType<typeof useVisionChat> & {
  activeConversationId: string | null;
  setActiveConversationId: (id: string | null) => void;
};

function storedAnswer(): string {
  try {
    return localStorage.getItem(VISION_ANSWER_KEY) ?? "";
  } catch {
    return "";
  }
}

function storeAnswer(text: string): void {
  if (text === "") return;
  try {
    localStorage.setItem(VISION_ANSWER_KEY, text);
  } catch {
    // A full or refused storage only loses the copy kept for the next page.
  }
}

function forgetAnswer(): void {
  try {
    localStorage.removeItem(VISION_ANSWER_KEY);
  } catch {
    // Nothing stored, nothing to forget.
  }
}

/**
 * The page's Vision state: the last answer survives a reload through local
 * storage; on the "context" page a hidden window forgets it, and the first
 * mount starts one analysis of the screen by itself.
 */
export function useVisionFrame(isContextWindow: boolean): VisionChat {
  const [initial] = useState(storedAnswer);
  const [activeConversationId, setActiveConversationId] = useState<string | null>(null);
  const vision = useVisionChat({
    initialChatResponse: initial,
    onChatResponseChange: storeAnswer,
    activeConversationId,
    onActiveConversationIdChange: setActiveConversationId,
    isContextWindow,
  });
  const { setChatResponse, handleAutoCaptureAndAnalyze } = vision;

  useEffect(() => {
    if (!isContextWindow) return;
    const stop = windowApi
      .onWindowVisibilityChanged((change) => {
        if (change?.window !== "context" || change.visible !== false) return;
        setChatResponse("");
        setActiveConversationId(null);
        forgetAnswer();
      })
      .catch(() => () => {});
    return () => void stop.then((unlisten) => unlisten());
  }, [isContextWindow, setChatResponse]);

  const autoStarted = useRef(false);
  useEffect(() => {
    if (!isContextWindow || autoStarted.current) return;
    const timer = setTimeout(() => {
      autoStarted.current = true;
      void handleAutoCaptureAndAnalyze();
    }, VISION_AUTO_START_MS);
    return () => clearTimeout(timer);
  }, [isContextWindow, handleAutoCaptureAndAnalyze]);

  return { ...vision, activeConversationId, setActiveConversationId };
}
