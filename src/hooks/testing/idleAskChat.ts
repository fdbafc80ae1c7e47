import type { AskChat } from "../useAskChat";

/** An Ask conversation that holds nothing and does nothing, for views that only need one handed to them. */
export function idleAskChat(): AskChat {
  return {
    inputText: "",
    setInputText: () => {},
    textChatResponse: "",
    setTextChatResponse: () => {},
    isTextChatting: false,
    setIsTextChatting: () => {},
    chatMessages: [],
    setChatMessages: () => {},
    includeListenContext: true,
    setIncludeListenContext: () => {},
    activeConversationId: null,
    handleSendText: async () => {},
    loadConversationIntoChat: () => {},
  };
}
