import { useCallback, useEffect, useRef, useState } from "react";
import { logger } from "../../../lib/logger";
import {
  conversationService,
  DEFAULT_CONVERSATION_TITLE,
  type ConversationFilter,
  type UiConversation,
  type UiConversationMessage,
} from "../../../lib/api/conversationService";

// A view's own list of conversations: loaded once mounted, changed locally
// after each successful operation. Failures set `error` (the error's
// message, else the operation's fixed text) and answer null, false or 0.

export const CONVERSATION_ERRORS = {
  load: "Erreur lors du chargement",
  create: "Erreur lors de la création",
  add: "Erreur lors de l'ajout du message",
  persist: "Erreur lors de l'enregistrement du message",
  rename: "Erreur lors du renommage",
  delete: "Erreur lors de la suppression",
  pin: "Erreur lors de l'épinglage",
  link: "Erreur lors du lien avec la note",
  cleanup: "Erreur lors du nettoyage",
} as const;

type Operation = keyof typeof CONVERSATION_ERRORS;
type NewMessage = Omit<UiConversationMessage, "id">;

export function useConversations() {
  const [conversations, setConversations] = useState<UiConversation[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const fail = (operation: Operation, caught: unknown) => {
    const text = caught instanceof Error ? caught.message : CONVERSATION_ERRORS[operation];
    logger.error(`Conversation operation failed: ${operation}`, { error: String(caught) });
    if (mounted.current) setError(text);
  };

  const run = async <T,>(operation: Operation, action: () => Promise<T>, failed: T): Promise<T> => {
    setError(null);
    try {
      return await action();
    } catch (caught) {
      fail(operation, caught);
      return failed;
    }
  };

  const loadConversations = useCallback(async (filter?: ConversationFilter) => {
    setLoading(true);
    setError(null);
    try {
      const list = await conversationService.getConversations(filter);
      if (mounted.current) setConversations(list);
    } catch (caught) {
      fail("load", caught);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadConversations();
  }, [loadConversations]);

  const update = (id: string, change: (c: UiConversation) => UiConversation) =>
    setConversations((list) => list.map((c) => (c.id === id ? change(c) : c)));

  return {
    conversations,
    loading,
    error,
    loadConversations,
    createConversation: (title: string, type: string, initialMessage?: NewMessage) =>
      run(
        "create",
        async () => {
          const created = await conversationService.createConversation(title, type, initialMessage);
          setConversations((list) => [created, ...list]);
          return created;
        },
        null,
      ),
    addMessage: (conversationId: string, message: NewMessage) =>
      run(
        "add",
        async () => {
          const stored = await conversationService.addMessage(conversationId, message);
          const now = Date.now();
          update(conversationId, (c) => ({
            ...c,
            messages: [...c.messages, stored],
            updatedAt: now,
            metadata: { ...c.metadata, lastActivity: now, totalTokens: c.metadata.totalTokens + (message.metadata?.tokensUsed ?? 0) },
          }));
          return stored;
        },
        null,
      ),
    persistMessage: (conversationId: string | null, title: string, type: string, message: NewMessage) =>
      run(
        "persist",
        async () => {
          const saved = await conversationService.persistMessage(conversationId, title, type, message);
          setConversations((list) =>
            list.some((c) => c.id === saved.id) ? list.map((c) => (c.id === saved.id ? saved : c)) : [saved, ...list],
          );
          return saved;
        },
        null,
      ),
    renameConversation: (id: string, title: string) =>
      run(
        "rename",
        async () => {
          await conversationService.renameConversation(id, title);
          update(id, (c) => ({ ...c, title, updatedAt: Date.now() }));
          return true;
        },
        false,
      ),
    deleteConversation: (id: string) =>
      run(
        "delete",
        async () => {
          await conversationService.deleteConversation(id);
          setConversations((list) => list.filter((c) => c.id !== id));
          return true;
        },
        false,
      ),
    togglePin: (id: string) =>
      run(
        "pin",
        async () => {
          await conversationService.togglePin(id);
          update(id, (c) => ({ ...c, updatedAt: Date.now(), metadata: { ...c.metadata, pinned: !c.metadata.pinned } }));
          return true;
        },
        false,
      ),
    generateTitle: (messages: readonly { role: string; content: string }[]) => {
      try {
        return conversationService.generateSmartTitle(messages);
      } catch {
        return DEFAULT_CONVERSATION_TITLE;
      }
    },
    linkToNote: (conversationId: string, noteId: string) =>
      run(
        "link",
        async () => {
          await conversationService.linkToNote(conversationId, noteId);
          update(conversationId, (c) =>
            c.metadata.noteIds?.includes(noteId)
              ? c
              : { ...c, updatedAt: Date.now(), metadata: { ...c.metadata, noteIds: [...(c.metadata.noteIds ?? []), noteId] } },
          );
          return true;
        },
        false,
      ),
    cleanup: (olderThanDays = 90) =>
      run(
        "cleanup",
        async () => {
          const count = await conversationService.cleanup(olderThanDays);
          await loadConversations();
          return count;
        },
        0,
      ),
    findConversation: (id: string) => conversations.find((c) => c.id === id),
    findByNoteId: (noteId: string) => conversations.filter((c) => c.metadata.noteIds?.includes(noteId)),
  };
}
