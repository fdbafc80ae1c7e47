#pragma once
// The history of the user's exchanges with the AI in "conversations.db":
// conversations with their messages, at most kConversationCap of them, and
// the commands the web UI reads and changes them with. Each command holds
// the ConversationsDb lock from its first statement until after its event;
// a poisoned lock answers kiru::kPoisonedLock and nothing is touched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/conversations/conversations_db.h"
#include "core/commands/events.h"
#include "core/commands/invocation.h"
#include "core/encoding/json_text.h"
#include "core/db/sqlite.h"
#include "core/result.h"
#include "core/time/unix_time.h"

namespace kiru::conversations {

using Json = nlohmann::ordered_json;
// Change events go to every window; failures are the sender's to ignore.
using commands::EventEmitter;

inline constexpr std::string_view kCreatedEvent = "conversations:created";  // the whole Conversation
inline constexpr std::string_view kUpdatedEvent = "conversations:updated";  // {"conversationId"}
inline constexpr std::string_view kDeletedEvent = "conversations:deleted";  // {"id"}
inline constexpr std::string_view kCleanupEvent = "conversations:cleanup";  // {"count"}

// Unpinned conversations beyond this many are removed, oldest first, on every creation.
inline constexpr std::int64_t kConversationCap = 100;
// The wall clock reads a time before 1970.
using unix_time::kClockBeforeEpoch;

// A message as the UI hands it in.
struct NewConversationMessage {
  std::string role;
  std::string content;
  std::string type;
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::string> model;
  std::optional<std::string> audio_url;
  std::optional<std::string> image_url;
};

struct ConversationMessage {
  std::string id;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string type;
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::string> audio_url;
  std::optional<std::string> image_url;
  std::optional<std::string> model;
};

struct Conversation {
  std::string id;
  std::string title;
  std::string type;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t total_tokens = 0;
  std::optional<std::string> note_ids;  // the stored JSON text itself
  std::optional<std::string> tags;
  bool pinned = false;
  std::vector<ConversationMessage> messages;  // timestamp ascending
};

// The records as the UI receives them, keys in their documented order.
Json to_json(const ConversationMessage& message);
Json to_json(const Conversation& conversation);
// The same, taking the record's texts instead of copying them (the listing's path).
Json to_json(ConversationMessage&& message);
Json to_json(Conversation&& conversation);
// The same objects written straight to JSON text, byte for byte what their
// documents dump to as an answer; for the whole listing.
void write_json(JsonTextWriter& out, const ConversationMessage& message);
void write_json(JsonTextWriter& out, const Conversation& conversation);

// Unix milliseconds of `now` (the wall clock when not given); kClockBeforeEpoch before 1970.
Result<std::int64_t> now_millis(std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// ---- Operations on a connection whose lock (and transaction) the caller holds ----

// Inserts a conversation (with its first message when given), then applies
// the cap. The conversation just inserted is never removed by the cap: with
// 100 or more pinned conversations the table keeps them and the new one.
Result<std::string> insert_conversation(db::sqlite::Connection& db, std::string_view title, std::string_view type,
                                        const NewConversationMessage* first_message);
// Inserts the message and moves the conversation's updatedAt and totalTokens.
// An unknown conversation fails on the foreign key.
Result<std::string> insert_conversation_message(db::sqlite::Connection& db, std::string_view conversation_id,
                                                const NewConversationMessage& message);
// The conversation with all its messages; db::sqlite::kNoRows when there is none.
Result<Conversation> load_conversation(db::sqlite::Connection& db, std::string_view id);
// A JSON array of strings, with white space around it allowed; nullopt otherwise.
std::optional<std::vector<std::string>> parse_json_string_list(std::string_view text);

// ---- Commands ----

Result<commands::AnswerText> get_conversations(db::ConversationsDb& store,
                                               const std::optional<std::string>& conversation_type);
Result<Json> get_conversation(db::ConversationsDb& store, const std::string& id);
Result<Json> create_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& title,
                                 const std::string& conversation_type,
                                 const std::optional<NewConversationMessage>& initial_message);
Result<Json> add_message(db::ConversationsDb& store, const EventEmitter& emit, const std::string& conversation_id,
                         const NewConversationMessage& message);
// Without a conversation id creates one whose first message is `message`;
// with one appends to it. One transaction either way.
Result<Json> persist_conversation_message(db::ConversationsDb& store, const EventEmitter& emit,
                                          const std::optional<std::string>& conversation_id, const std::string& title,
                                          const std::string& conversation_type, const NewConversationMessage& message);
Result<Json> rename_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id,
                                 const std::string& new_title);
Result<Json> delete_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id);
Result<Json> toggle_pin(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id);
Result<Json> link_conversation_to_note(db::ConversationsDb& store, const EventEmitter& emit,
                                       const std::string& conversation_id, const std::string& note_id);
// Removes the unpinned conversations last updated before now − days; answers their number.
Result<Json> cleanup_old_conversations(db::ConversationsDb& store, const EventEmitter& emit, std::int64_t older_than_days,
                                       std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

}  // namespace kiru::conversations
