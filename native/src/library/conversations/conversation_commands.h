/*
 * Binds command names to the conversation store. A row in the table names a command, the handler
 * it runs and where each handler parameter comes from: the managed database, the event emitter or
 * a named JSON argument. The handlers are thin adapters that take their arguments by value and
 * pass them on by reference to the store functions, which do the work and send the events.
 */
#pragma once
// The conversation commands' rows for the command table, and how their
// arguments and events reach the store.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "library/conversations/conversation_store.h"
#include "library/conversations/conversations_db.h"

namespace kiru::commands {

// Lets a command take a whole message as one argument, including when it is wrapped in an optional
// as in create_conversation.
template <>
struct ArgType<conversations::NewConversationMessage> {
  using value_type = conversations::NewConversationMessage;
  static Result<value_type> read(const Json& value) {
    using M = conversations::NewConversationMessage;
    // Pairs each JSON key with the member it fills. The keys are camelCase where the members are
    // snake_case, so tokensUsed lands in tokens_used; renaming a key here changes what callers
    // must send.
    return read_record<M>(value, "struct NewConversationMessage", field("role", &M::role),
                          field("content", &M::content), field("type", &M::type), field("timestamp", &M::timestamp),
                          field("tokensUsed", &M::tokens_used), field("model", &M::model),
                          field("audioUrl", &M::audio_url), field("imageUrl", &M::image_url));
  }
};

}  // namespace kiru::commands

namespace kiru::conversations {

using commands::app_events;
using commands::EventSink;

namespace handlers {
// The rows read the store before the sender, as the parameters are listed.
inline Result<Json> create(db::ConversationsDb& store, EventEmitter emit, std::string title, std::string type,
                           std::optional<NewConversationMessage> initial) {
  return create_conversation(store, emit, title, type, initial);
}
// Answers with the new message alone, while persist answers with the whole conversation.
inline Result<Json> add(db::ConversationsDb& store, EventEmitter emit, std::string id, NewConversationMessage message) {
  return add_message(store, emit, id, message);
}
// Without an id this starts a new conversation from the title and type; with one, those two go
// unused and the message is appended.
inline Result<Json> persist(db::ConversationsDb& store, EventEmitter emit, std::optional<std::string> id,
                            std::string title, std::string type, NewConversationMessage message) {
  return persist_conversation_message(store, emit, id, title, type, message);
}
// The id comes before the title. Both are strings, so a swap here or in the row would still
// compile.
inline Result<Json> rename(db::ConversationsDb& store, EventEmitter emit, std::string id, std::string title) {
  return rename_conversation(store, emit, id, title);
}
inline Result<Json> remove(db::ConversationsDb& store, EventEmitter emit, std::string id) {
  return delete_conversation(store, emit, id);
}
inline Result<Json> pin(db::ConversationsDb& store, EventEmitter emit, std::string id) {
  return toggle_pin(store, emit, id);
}
// Conversation first, note second, again two strings that the compiler cannot tell apart.
inline Result<Json> link(db::ConversationsDb& store, EventEmitter emit, std::string id, std::string note_id) {
  return link_conversation_to_note(store, emit, id, note_id);
}
// Passes no time, so the cutoff is measured from the current clock.
inline Result<Json> cleanup(db::ConversationsDb& store, EventEmitter emit, std::int64_t days) {
  return cleanup_old_conversations(store, emit, days);
}
// Returns finished JSON text instead of a Json value, because the list is written out directly and
// can be large.
inline Result<commands::AnswerText> list(db::ConversationsDb& store, std::optional<std::string> type) {
  return get_conversations(store, type);
}
// Takes no emitter, like list: reading changes nothing that listeners need to hear about.
inline Result<Json> one(db::ConversationsDb& store, std::string id) { return get_conversation(store, id); }
}  // namespace handlers

constexpr auto conversations_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  using Store = db::ConversationsDb;
  // The sources in a row stand in the order of its handler's parameters: store, then emitter if
  // the handler takes one, then the JSON arguments. The quoted argument names are what callers
  // send and may differ from the C++ names, as with olderThanDays, which fills days.
  return commands::rows(
      command<"get_conversations", Sync>(handlers::list, state<Store>("state"),
                                         arg<std::optional<std::string>>("conversationType")),
      command<"get_conversation", Sync>(handlers::one, state<Store>("state"), arg<std::string>("id")),
      command<"create_conversation", Sync>(handlers::create, state<Store>("state"), app_events(),
                                           arg<std::string>("title"), arg<std::string>("conversationType"),
                                           arg<std::optional<NewConversationMessage>>("initialMessage")),
      command<"add_message", Sync>(handlers::add, state<Store>("state"), app_events(),
                                   arg<std::string>("conversationId"), arg<NewConversationMessage>("message")),
      command<"persist_conversation_message", Sync>(
          handlers::persist, state<Store>("state"), app_events(), arg<std::optional<std::string>>("conversationId"),
          arg<std::string>("title"), arg<std::string>("conversationType"), arg<NewConversationMessage>("message")),
      command<"rename_conversation", Sync>(handlers::rename, state<Store>("state"), app_events(),
                                           arg<std::string>("id"), arg<std::string>("newTitle")),
      command<"delete_conversation", Sync>(handlers::remove, state<Store>("state"), app_events(),
                                           arg<std::string>("id")),
      command<"toggle_pin", Sync>(handlers::pin, state<Store>("state"), app_events(), arg<std::string>("id")),
      command<"link_conversation_to_note", Sync>(handlers::link, state<Store>("state"), app_events(),
                                                 arg<std::string>("conversationId"), arg<std::string>("noteId")),
      command<"cleanup_old_conversations", Sync>(handlers::cleanup, state<Store>("state"), app_events(),
                                                 arg<std::int64_t>("olderThanDays")));
}

}  // namespace kiru::conversations
