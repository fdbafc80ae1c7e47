import type { VisionChat } from "../useVisionChat";

/** A Vision state that holds nothing and does nothing, for frames that only need one handed to them. */
export function idleVision(overrides: Partial<VisionChat> = {}): VisionChat {
  return {
    isCapturing: false,
    isAnalyzing: false,
    setIsAnalyzing: () => {},
    chatResponse: "",
    setChatResponse: () => {},
    error: null,
    handleAutoCaptureAndAnalyze: async () => {},
    handleAnalyzeWithPrompt: async () => {},
    activeConversationId: null,
    setActiveConversationId: () => {},
    ...overrides,
  };
}
