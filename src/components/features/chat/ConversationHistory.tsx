import { Captions, ChevronRight, Pen, Pin, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { useTranslation } from "../../../i18n";
import { conversationsApi } from "../../../lib/api/conversationsApi";
import type { UnlistenFn } from "../../../lib/ipc";
import { historyList, historyTimeLabel, type UiConversation } from "../../../lib/api/conversationService";
import { markdownPreview } from "../../../lib/markdownPreview";
import { useConversations } from "./useConversations";

/** Enter on a control inside a row or card is the control's, not the row's. */
function stopEnter(event: KeyboardEvent): void {
  if (event.key === "Enter") event.stopPropagation();
}

export interface ConversationHistoryProps {
  className?: string;
  /** The family shown ("ask" takes in "vision" and "context"); none: all. */
  type?: string;
  onConversationSelected: (conversation: UiConversation) => void;
  isOpen: boolean;
}

export function ConversationHistory({ className, type, onConversationSelected, isOpen }: ConversationHistoryProps) {
  const { t, tc, language } = useTranslation();
  const tv = (key: string, english: string) => t("conversations", key, english);
  const history = useConversations();
  const { loadConversations } = history;
  const [search, setSearch] = useState("");
  const [editing, setEditing] = useState<{ id: string; title: string } | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  // A row shows its last message as plain words; read once per loaded list, not on every keystroke of the search.
  const previews = useMemo(
    () => new Map(history.conversations.map((c) => [c.id, markdownPreview(c.messages[c.messages.length - 1]?.content ?? "")])),
    [history.conversations],
  );

  useEffect(() => {
    if (!isOpen) return;
    void loadConversations();
    const reload = () => void loadConversations();
    const stops: Promise<UnlistenFn>[] = [conversationsApi.onConversationCreated(reload), conversationsApi.onConversationUpdated(reload)].map(
      (p) => p.catch(() => () => {}),
    );
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [isOpen, loadConversations]);

  if (history.loading)
    return (
      <div className={`flex items-center justify-center p-4 text-xs opacity-60 ${className ?? ""}`} role="status">
        {tc("loading", "Loading...")}
      </div>
    );

  const { pinned, others } = historyList(history.conversations, type, search);

  const saveRename = async () => {
    if (!editing || editing.title.trim() === "") return;
    if (await history.renameConversation(editing.id, editing.title.trim())) setEditing(null);
  };

  const row = (c: UiConversation) => {
    if (confirming === c.id)
      return (
        <div key={c.id} className="flex items-center gap-2 rounded-md bg-red-500/10 px-2 py-2 text-xs" data-testid="history-row">
          <span className="flex-1">{tv("confirm_delete", "Delete this conversation?")}</span>
          <button type="button" className="ink-fixed rounded bg-red-600 px-2 py-0.5 text-white" onClick={() => void history.deleteConversation(c.id).then((deleted) => { if (deleted) setConfirming(null); })}>
            {tv("delete", "Delete")}
          </button>
          <button type="button" className="rounded bg-white/10 px-2 py-0.5" onClick={() => setConfirming(null)}>
            {tc("cancel", "Cancel")}
          </button>
        </div>
      );
    if (editing?.id === c.id)
      return (
        <div key={c.id} className="flex items-center gap-1 rounded-md bg-white/5 px-2 py-2 text-xs" data-testid="history-row">
          <input
            // eslint-disable-next-line jsx-a11y/no-autofocus -- the field the user's Rename just opened
            autoFocus
            value={editing.title}
            className="min-w-0 flex-1 rounded bg-white/10 px-1 outline-none"
            onChange={(event) => setEditing({ id: c.id, title: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") void saveRename();
              if (event.key === "Escape") setEditing(null);
            }}
          />
          <button type="button" onClick={() => void saveRename()}>✓</button>
          <button type="button" onClick={() => setEditing(null)}>✕</button>
        </div>
      );
    const last = previews.get(c.id) ?? markdownPreview(c.messages[c.messages.length - 1]?.content ?? "");
    return (
      <div
        key={c.id}
        role="button"
        tabIndex={0}
        className="group flex cursor-pointer items-center gap-2 rounded-md px-2 py-2 text-xs hover:bg-white/5"
        data-testid="history-row"
        onClick={() => onConversationSelected(c)}
        onKeyDown={(event) => event.key === "Enter" && onConversationSelected(c)}
      >
        <Captions size={14} className="shrink-0 opacity-60" />
        <div className="min-w-0 flex-1">
          <p className="truncate font-medium">{c.title}</p>
          <p className="truncate opacity-60">{last ? last : tv("new_conversation", "New conversation")}</p>
          <p className="opacity-40">
            {tv("messages_count", "{count} messages").replace("{count}", String(c.messages.length))} • {historyTimeLabel(c.updatedAt, Date.now(), language)}
          </p>
        </div>
        <ChevronRight size={12} className="opacity-40 group-hover:hidden" />
        {/* The row's own actions: neither their clicks nor their keys (Enter) open the conversation. */}
        <div role="presentation" className="hidden items-center gap-1 group-hover:flex" onClick={(event) => event.stopPropagation()} onKeyDown={stopEnter}>
          <button type="button" title={c.metadata.pinned ? tv("unpin", "Unpin") : tv("pin", "Pin")} aria-label={c.metadata.pinned ? tv("unpin", "Unpin") : tv("pin", "Pin")} className={c.metadata.pinned ? "text-yellow-400" : ""} onClick={() => void history.togglePin(c.id)}>
            <Pin size={12} />
          </button>
          <button type="button" title={tv("rename", "Rename")} aria-label={tv("rename", "Rename")} onClick={() => setEditing({ id: c.id, title: c.title })}>
            <Pen size={12} />
          </button>
          <button type="button" title={tv("delete", "Delete")} aria-label={tv("delete", "Delete")} onClick={() => setConfirming(c.id)}>
            <Trash2 size={12} />
          </button>
        </div>
      </div>
    );
  };

  const empty = pinned.length === 0 && others.length === 0;
  return (
    <div className={`flex min-h-0 flex-col gap-2 ${className ?? ""}`} data-testid="conversation-history">
      <div className="flex items-center gap-2 rounded-md bg-white/5 px-2 py-1">
        <Search size={12} className="opacity-60" />
        <input value={search} placeholder={tv("search_placeholder", "Search conversations...")} className="min-w-0 flex-1 bg-transparent text-xs outline-none" onChange={(event) => setSearch(event.target.value)} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {empty &&
          (search === "" ? (
            <div className="p-4 text-center text-xs">
              <p className="font-medium">{tv("empty_state", "No conversations yet")}</p>
              <p className="opacity-60">{tv("empty_description", "Your Ask, Listen and Context conversations will appear here")}</p>
            </div>
          ) : (
            <div className="p-4 text-center text-xs">
              <p className="font-medium">{tv("search_no_results", 'No results for "{query}"').replace("{query}", search)}</p>
              <p className="opacity-60">{tv("search_empty_description", "Try another keyword or clear your filters.")}</p>
            </div>
          ))}
        {pinned.length > 0 && <p className="px-2 pt-1 text-[10px] uppercase opacity-50">{tv("pinned_section", "Pinned")}</p>}
        {pinned.map(row)}
        {pinned.length > 0 && others.length > 0 && <p className="px-2 pt-2 text-[10px] uppercase opacity-50">{tv("recent_section", "Recent")}</p>}
        {others.map(row)}
      </div>
      {history.error && <div className="rounded-md bg-red-500/15 px-2 py-1 text-xs text-red-300" role="alert">{history.error}</div>}
    </div>
  );
}
