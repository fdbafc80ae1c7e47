import {
  conversationsApi,
  type Conversation,
  type ConversationMessage,
  type NewConversationMessage,
} from "./conversationsApi";
import { logger } from "../logger";

// The conversation store in the UI's terms: records converted to
// `UiConversation`, default titles, filters and the history's order. One
// shared object per page.

export const DEFAULT_CONVERSATION_TITLE = "Nouvelle conversation";
export const FALLBACK_SMART_TITLE = "Conversation";
/** The history treats these together as the Ask family. */
export const ASK_FAMILY = ["ask", "vision", "context"];

export interface UiConversationMessage {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  type: string;
  metadata?: { tokensUsed?: number; audioUrl?: string; imageUrl?: string; model?: string };
}

export interface UiConversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  type: string;
  messages: UiConversationMessage[];
  metadata: {
    totalTokens: number;
    noteIds?: string[];
    tags?: string[];
    pinned: boolean;
    lastActivity?: number;
  };
}

export interface ConversationFilter {
  type?: string;
  dateFrom?: number;
  dateTo?: number;
  tags?: string[];
  search?: string;
}

/** A message of the chat views (Ask window). */
export interface ChatViewMessage {
  id: string;
  content: string;
  from: "user" | "assistant";
  timestamp: Date;
  metadata?: { tokensUsed?: number | null };
}

function jsonList(text: string | null): string[] | undefined {
  if (text === null || text === "") return undefined;
  return JSON.parse(text) as string[];
}

export function toUiMessage(message: ConversationMessage): UiConversationMessage {
  const metadata: NonNullable<UiConversationMessage["metadata"]> = {};
  if (message.tokensUsed !== null && message.tokensUsed !== undefined) metadata.tokensUsed = message.tokensUsed;
  if (message.audioUrl !== null && message.audioUrl !== undefined) metadata.audioUrl = message.audioUrl;
  if (message.imageUrl !== null && message.imageUrl !== undefined) metadata.imageUrl = message.imageUrl;
  if (message.model !== null && message.model !== undefined) metadata.model = message.model;
  const out: UiConversationMessage = {
    id: message.id,
    role: message.role,
    content: message.content,
    timestamp: message.timestamp,
    type: message.type,
  };
  if (Object.keys(metadata).length > 0) out.metadata = metadata;
  return out;
}

/** Fails (JSON) when the stored note ids or tags are not JSON. */
export function toUiConversation(record: Conversation): UiConversation {
  const metadata: UiConversation["metadata"] = { totalTokens: record.totalTokens, pinned: record.pinned };
  const noteIds = jsonList(record.noteIds);
  if (noteIds !== undefined) metadata.noteIds = noteIds;
  const tags = jsonList(record.tags);
  if (tags !== undefined) metadata.tags = tags;
  return {
    id: record.id,
    title: record.title,
    createdAt: record.createdAt,
    updatedAt: record.updatedAt,
    type: record.type,
    messages: record.messages.map(toUiMessage),
    metadata,
  };
}

export function toNewMessage(message: Omit<UiConversationMessage, "id"> & { id?: string }): NewConversationMessage {
  return {
    role: message.role,
    content: message.content,
    type: message.type,
    timestamp: message.timestamp,
    tokensUsed: message.metadata?.tokensUsed ?? null,
    audioUrl: message.metadata?.audioUrl ?? null,
    imageUrl: message.metadata?.imageUrl ?? null,
    model: message.metadata?.model ?? null,
  };
}

export function toConversationMessage(message: ChatViewMessage, type = "text"): Omit<UiConversationMessage, "id"> {
  const out: Omit<UiConversationMessage, "id"> = {
    role: message.from,
    content: message.content,
    timestamp: message.timestamp.getTime(),
    type,
  };
  if (message.metadata?.tokensUsed !== null && message.metadata?.tokensUsed !== undefined)
    out.metadata = { tokensUsed: message.metadata.tokensUsed };
  return out;
}

export function fromConversationMessage(message: UiConversationMessage): ChatViewMessage {
  const out: ChatViewMessage = {
    id: message.id,
    content: message.content,
    from: message.role as ChatViewMessage["from"],
    timestamp: new Date(message.timestamp),
  };
  if (message.metadata?.tokensUsed !== null && message.metadata?.tokensUsed !== undefined)
    out.metadata = { tokensUsed: message.metadata.tokensUsed };
  return out;
}

export function generateSmartTitle(messages: readonly { role: string; content: string }[]): string {
  const first = messages.find((m) => m.role === "user")?.content;
  if (!first) return DEFAULT_CONVERSATION_TITLE;
  const words = first.trim().split(/\s+/).filter((w) => w !== "").slice(0, 6).join(" ");
  let title = words.replace(/[^A-Za-z0-9_\s\-\u00C0-\u017F]/g, "").trim();
  if (title.length > 50) title = `${title.slice(0, 47)}...`;
  return title === "" ? FALLBACK_SMART_TITLE : title;
}

export function applyFilters(list: readonly UiConversation[], filter: ConversationFilter): UiConversation[] {
  const search = filter.search?.toLowerCase();
  return list.filter((c) => {
    if (filter.type !== undefined && c.type !== filter.type) return false;
    if (filter.dateFrom !== undefined && c.createdAt < filter.dateFrom) return false;
    if (filter.dateTo !== undefined && c.createdAt > filter.dateTo) return false;
    if (filter.tags && filter.tags.length > 0 && !filter.tags.some((tag) => c.metadata.tags?.includes(tag))) return false;
    if (search && !c.title.toLowerCase().includes(search) && !c.messages.some((m) => m.content.toLowerCase().includes(search)))
      return false;
    return true;
  });
}

const activity = (c: UiConversation) => c.metadata.lastActivity ?? c.updatedAt;

function titleOr(title: string): string {
  return title.trim() || DEFAULT_CONVERSATION_TITLE;
}

export const conversationService = {
  async getConversations(filter?: ConversationFilter): Promise<UiConversation[]> {
    try {
      const records = await conversationsApi.getConversations(filter?.type);
      let list = records.map(toUiConversation);
      if (filter) list = applyFilters(list, filter);
      list.sort((a, b) => activity(b) - activity(a));
      logger.debug("Conversations loaded", { count: list.length });
      return list;
    } catch (error) {
      logger.error("Failed to load conversations", {}, error);
      return [];
    }
  },
  async getConversation(id: string): Promise<UiConversation | null> {
    try {
      const record = await conversationsApi.getConversation(id);
      logger.debug("Conversation loaded", { id });
      return toUiConversation(record);
    } catch (error) {
      logger.error("Failed to load conversation", { id }, error);
      return null;
    }
  },
  async createConversation(title: string, type: string, initialMessage?: Omit<UiConversationMessage, "id">): Promise<UiConversation> {
    try {
      const record = await conversationsApi.createConversation(
        titleOr(title),
        type,
        initialMessage ? toNewMessage(initialMessage) : undefined,
      );
      logger.info("Conversation created", { id: record.id, type });
      return toUiConversation(record);
    } catch (error) {
      logger.error("Failed to create conversation", { type }, error);
      throw error;
    }
  },
  async addMessage(conversationId: string, message: Omit<UiConversationMessage, "id">): Promise<UiConversationMessage> {
    try {
      const stored = await conversationsApi.addMessage(conversationId, toNewMessage(message));
      logger.debug("Message added", { conversationId });
      return toUiMessage(stored);
    } catch (error) {
      logger.error("Failed to add message", { conversationId }, error);
      throw error;
    }
  },
  async persistMessage(
    conversationId: string | null,
    title: string,
    type: string,
    message: Omit<UiConversationMessage, "id">,
  ): Promise<UiConversation> {
    try {
      const record = await conversationsApi.persistConversationMessage(conversationId, titleOr(title), type, toNewMessage(message));
      logger.debug("Message persisted", { conversationId: record.id });
      return toUiConversation(record);
    } catch (error) {
      logger.error("Failed to persist message", { conversationId }, error);
      throw error;
    }
  },
  async renameConversation(id: string, title: string): Promise<void> {
    const trimmed = title.trim();
    if (trimmed === "") return;
    try {
      await conversationsApi.renameConversation(id, trimmed);
      logger.info("Conversation renamed", { id });
    } catch (error) {
      logger.error("Failed to rename conversation", { id }, error);
      throw error;
    }
  },
  async deleteConversation(id: string): Promise<void> {
    try {
      await conversationsApi.deleteConversation(id);
      logger.info("Conversation deleted", { id });
    } catch (error) {
      logger.error("Failed to delete conversation", { id }, error);
      throw error;
    }
  },
  async togglePin(id: string): Promise<void> {
    try {
      await conversationsApi.togglePin(id);
      logger.info("Conversation pin changed", { id });
    } catch (error) {
      logger.error("Failed to toggle pin", { id }, error);
      throw error;
    }
  },
  async linkToNote(conversationId: string, noteId: string): Promise<void> {
    try {
      await conversationsApi.linkConversationToNote(conversationId, noteId);
      logger.info("Conversation linked to note", { conversationId, noteId });
    } catch (error) {
      logger.error("Failed to link conversation to note", { conversationId }, error);
      throw error;
    }
  },
  async cleanup(olderThanDays = 90): Promise<number> {
    try {
      const count = await conversationsApi.cleanupOldConversations(olderThanDays);
      if (count > 0) logger.info("Old conversations cleaned up", { count });
      return count;
    } catch (error) {
      logger.error("Failed to clean up conversations", { olderThanDays }, error);
      throw error;
    }
  },
  generateSmartTitle,
  applyFilters,
};

// The history list's rules.

export function inFamily(conversation: UiConversation, type: string | undefined): boolean {
  if (type === undefined) return true;
  if (type === "ask") return ASK_FAMILY.includes(conversation.type);
  return conversation.type === type;
}

export function historyList(list: readonly UiConversation[], type: string | undefined, search: string) {
  const query = search.trim().toLowerCase();
  const kept = list.filter(
    (c) =>
      inFamily(c, type) &&
      (query === "" || c.title.toLowerCase().includes(query) || c.messages.some((m) => m.content.toLowerCase().includes(query))),
  );
  return { pinned: kept.filter((c) => c.metadata.pinned), others: kept.filter((c) => !c.metadata.pinned) };
}

export interface QaPair {
  question: UiConversationMessage;
  answer: UiConversationMessage | null;
}

export function answerPairs(messages: readonly UiConversationMessage[]): QaPair[] {
  const pairs: QaPair[] = [];
  messages.forEach((message, index) => {
    if (message.role !== "user") return;
    const next = messages[index + 1];
    pairs.push({ question: message, answer: next && next.role === "assistant" ? next : null });
  });
  return pairs;
}

/** Today: the time; another day: the day and short month, in the user's locale. */
export function historyTimeLabel(updatedAt: number, now = Date.now(), locale?: string): string {
  const at = new Date(updatedAt);
  const today = new Date(now);
  const sameDay = at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
  return sameDay
    ? new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(at)
    : new Intl.DateTimeFormat(locale, { day: "2-digit", month: "short" }).format(at);
}
