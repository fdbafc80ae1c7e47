import { invokeCommand, listenEvent, type UnlistenFn } from "../ipc";
import { definedArgs } from "./args";

/** A stored message, as the conversation commands answer it. */
/** A message to store; the store gives it its id. */
export interface NewConversationMessage {
  role: string;
  content: string;
  type: string;
  timestamp: number;
  tokensUsed: number | null;
  audioUrl: string | null;
  imageUrl: string | null;
  model: string | null;
}

/** A stored message: what was stored, with its id and conversation. */
export interface ConversationMessage extends NewConversationMessage {
  id: string;
  conversationId: string;
}

export interface Conversation {
  id: string;
  title: string;
  type: string;
  createdAt: number;
  updatedAt: number;
  totalTokens: number;
  /** JSON text of an array of note ids, or null. */
  noteIds: string | null;
  tags: string | null;
  pinned: boolean;
  messages: ConversationMessage[];
}

function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return listenEvent<T>(event, (e) => handler(e.payload));
}

export const conversationsApi = {
  /** Every type when `conversationType` is undefined. */
  getConversations: async (conversationType?: string): Promise<Conversation[]> =>
    await invokeCommand<Conversation[]>("get_conversations", definedArgs({ conversationType })),
  getConversation: async (id: string): Promise<Conversation> =>
    await invokeCommand<Conversation>("get_conversation", { id }),
  createConversation: async (
    title: string,
    conversationType: string,
    initialMessage?: NewConversationMessage,
  ): Promise<Conversation> =>
    await invokeCommand<Conversation>(
      "create_conversation",
      definedArgs({ title, conversationType, initialMessage }),
    ),
  addMessage: async (conversationId: string, message: NewConversationMessage): Promise<ConversationMessage> =>
    await invokeCommand<ConversationMessage>("add_message", { conversationId, message }),
  persistConversationMessage: async (
    conversationId: string | null | undefined,
    title: string,
    conversationType: string,
    message: NewConversationMessage,
  ): Promise<Conversation> =>
    await invokeCommand<Conversation>(
      "persist_conversation_message",
      definedArgs({ conversationId, title, conversationType, message }),
    ),
  renameConversation: async (id: string, newTitle: string): Promise<void> => {
    await invokeCommand("rename_conversation", { id, newTitle });
  },
  deleteConversation: async (id: string): Promise<void> => {
    await invokeCommand("delete_conversation", { id });
  },
  togglePin: async (id: string): Promise<boolean> => await invokeCommand<boolean>("toggle_pin", { id }),
  linkConversationToNote: async (conversationId: string, noteId: string): Promise<void> => {
    await invokeCommand("link_conversation_to_note", { conversationId, noteId });
  },
  cleanupOldConversations: async (olderThanDays: number): Promise<number> =>
    await invokeCommand<number>("cleanup_old_conversations", { olderThanDays }),
  onConversationCreated: (handler: (payload: Conversation) => void) =>
    listen<Conversation>("conversations:created", handler),
  onConversationUpdated: (handler: (payload: { conversationId: string }) => void) =>
    listen<{ conversationId: string }>("conversations:updated", handler),
  onConversationDeleted: (handler: (payload: { id: string }) => void) =>
    listen<{ id: string }>("conversations:deleted", handler),
  onConversationsCleanup: (handler: (payload: { count: number }) => void) =>
    listen<{ count: number }>("conversations:cleanup", handler),
};
