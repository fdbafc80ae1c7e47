/*
 * Stores conversations and their messages in SQLite and turns them into JSON for the callers. A
 * change runs its SQL on the connection lent by store.with, usually reads the conversation back,
 * and then sends an event, so listeners hear only of writes that went through. Writes that span
 * several statements run in a transaction. Single conversations are built as Json values, while
 * the full list is streamed as text through a parallel set of writers that must produce the same
 * keys.
 */
#include "library/conversations/conversation_store.h"

#include <utility>

#include "core/encoding/uuid.h"

namespace kiru::conversations {
namespace {

using db::sqlite::Connection;
using db::sqlite::Statement;
using db::sqlite::Transaction;

// ?4 is used twice, so a new conversation starts with equal creation and update times.
constexpr std::string_view kInsertConversation =
    "INSERT INTO conversations (id, title, type, createdAt, updatedAt, totalTokens, noteIds, tags, pinned) "
    "VALUES (?1, ?2, ?3, ?4, ?4, 0, NULL, NULL, 0)";
constexpr std::string_view kCountConversations = "SELECT COUNT(*) FROM conversations";
// The oldest unpinned rows beyond the cap, never the one just created (?1):
// otherwise, with the cap full of pinned rows, a first message would vanish
// with the conversation it started.
constexpr std::string_view kDeleteBeyondCap =
    "DELETE FROM conversations WHERE id IN (SELECT id FROM conversations WHERE pinned = 0 AND id <> ?1 "
    "ORDER BY updatedAt ASC, rowid ASC LIMIT ?2)";
constexpr std::string_view kInsertMessage =
    "INSERT INTO conversation_messages (id, conversationId, role, content, type, timestamp, tokensUsed, audioUrl, "
    "imageUrl, model) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Adds to the running total in SQL, so the old total need not be read first.
constexpr std::string_view kTouchAfterMessage =
    "UPDATE conversations SET updatedAt = ?1, totalTokens = totalTokens + ?2 WHERE id = ?3";
// The column order is a contract with Loader::read_head, which reads by position.
constexpr std::string_view kSelectConversation =
    "SELECT title, type, createdAt, updatedAt, totalTokens, noteIds, tags, pinned FROM conversations WHERE id = ?1";
// Read by position in Loader::read_message. Messages with equal timestamps fall back to rowid,
// which keeps them in a stable order.
constexpr std::string_view kSelectMessages =
    "SELECT id, role, content, type, timestamp, tokensUsed, audioUrl, imageUrl, model FROM conversation_messages "
    "WHERE conversationId = ?1 ORDER BY timestamp ASC, rowid ASC";
// Pinned conversations come first, then the most recently updated; rowid settles ties.
constexpr std::string_view kSelectAllIds =
    "SELECT id FROM conversations ORDER BY pinned DESC, updatedAt DESC, rowid DESC";
constexpr std::string_view kSelectIdsOfType =
    "SELECT id FROM conversations WHERE type = ?1 ORDER BY pinned DESC, updatedAt DESC, rowid DESC";
constexpr std::string_view kRename = "UPDATE conversations SET title = ?1, updatedAt = ?2 WHERE id = ?3";
// Leaves updatedAt alone, so an unpinned conversation drops back to its place by date.
constexpr std::string_view kTogglePin =
    "UPDATE conversations SET pinned = CASE WHEN pinned = 0 THEN 1 ELSE 0 END WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM conversations WHERE id = ?1";
constexpr std::string_view kSelectNoteIds = "SELECT noteIds FROM conversations WHERE id = ?1";
constexpr std::string_view kWriteNoteIds = "UPDATE conversations SET noteIds = ?1, updatedAt = ?2 WHERE id = ?3";
// Must keep the same condition as kDeleteOld, or the count reported by the cleanup would differ
// from the rows it deletes.
constexpr std::string_view kSelectOldIds = "SELECT id FROM conversations WHERE updatedAt < ?1 AND pinned = 0";
constexpr std::string_view kDeleteOld = "DELETE FROM conversations WHERE updatedAt < ?1 AND pinned = 0";

// Copies the value, which suits numbers; the to_json functions move their optional strings out by
// hand instead.
template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The two reads of a conversation, prepared once and run for many ids.
class Loader {
 public:
  static Result<Loader> prepare(Connection& db) {
    auto head = db.prepare(kSelectConversation);
    if (!head) return Error{head.error()};
    auto messages = db.prepare(kSelectMessages);
    if (!messages) return Error{messages.error()};
    return Loader(std::move(*head), std::move(*messages));
  }

  Result<Conversation> load(std::string_view id) {
    // SQLite refuses new bindings on a statement that is still mid-run, so both are reset before
    // reuse. Doing it at the start also covers an earlier load that returned halfway with an
    // error.
    head_.reset();
    messages_.reset();
    Conversation out;
    out.id = std::string(id);
    if (auto bound = head_.bind(1, id); !bound) return Error{bound.error()};
    auto row = head_.step();
    if (!row) return Error{row.error()};
    // An unknown id is an error, not an empty conversation. The functions that change a row and
    // read it back rely on this to report a missing id.
    if (!*row) return error(std::string(db::sqlite::kNoRows));
    if (auto r = read_head(out); !r) return Error{r.error()};

    if (auto bound = messages_.bind(1, id); !bound) return Error{bound.error()};
    // Ends on the first step without a row. A conversation with no messages leaves the list empty
    // and still succeeds.
    for (;;) {
      auto next = messages_.step();
      if (!next) return Error{next.error()};
      if (!*next) break;
      auto message = read_message(out.id);
      if (!message) return Error{message.error()};
      out.messages.push_back(std::move(*message));
    }
    return out;
  }

 private:
  Loader(Statement head, Statement messages) : head_(std::move(head)), messages_(std::move(messages)) {}

  Result<void> read_head(Conversation& out) {
    // Every column is read and checked before any is stored, so a failure leaves out with nothing
    // but its id. The indexes follow the column list of kSelectConversation.
    auto title = head_.get_text(0);
    if (!title) return Error{title.error()};
    auto type = head_.get_text(1);
    if (!type) return Error{type.error()};
    auto created = head_.get_int64(2);
    if (!created) return Error{created.error()};
    auto updated = head_.get_int64(3);
    if (!updated) return Error{updated.error()};
    auto tokens = head_.get_int64(4);
    if (!tokens) return Error{tokens.error()};
    auto note_ids = head_.get_optional_text(5);
    if (!note_ids) return Error{note_ids.error()};
    auto tags = head_.get_optional_text(6);
    if (!tags) return Error{tags.error()};
    auto pinned = head_.get_bool(7);
    if (!pinned) return Error{pinned.error()};
    out.title = std::move(*title);
    out.type = std::move(*type);
    out.created_at = *created;
    out.updated_at = *updated;
    out.total_tokens = *tokens;
    out.note_ids = std::move(*note_ids);
    out.tags = std::move(*tags);
    out.pinned = *pinned;
    return {};
  }

  // The conversation id is not among the selected columns, since it is the same for each row, and
  // comes from the caller. The indexes follow kSelectMessages.
  Result<ConversationMessage> read_message(const std::string& conversation_id) {
    ConversationMessage m;
    m.conversation_id = conversation_id;
    auto id = messages_.get_text(0);
    if (!id) return Error{id.error()};
    auto role = messages_.get_text(1);
    if (!role) return Error{role.error()};
    auto content = messages_.get_text(2);
    if (!content) return Error{content.error()};
    auto type = messages_.get_text(3);
    if (!type) return Error{type.error()};
    auto timestamp = messages_.get_int64(4);
    if (!timestamp) return Error{timestamp.error()};
    auto tokens = messages_.get_optional_int64(5);
    if (!tokens) return Error{tokens.error()};
    auto audio = messages_.get_optional_text(6);
    if (!audio) return Error{audio.error()};
    auto image = messages_.get_optional_text(7);
    if (!image) return Error{image.error()};
    auto model = messages_.get_optional_text(8);
    if (!model) return Error{model.error()};
    m.id = std::move(*id);
    m.role = std::move(*role);
    m.content = std::move(*content);
    m.type = std::move(*type);
    m.timestamp = *timestamp;
    m.tokens_used = *tokens;
    m.audio_url = std::move(*audio);
    m.image_url = std::move(*image);
    m.model = std::move(*model);
    return m;
  }

  Statement head_;
  Statement messages_;
};

// Prepares both statements anew on each call, which is fine for one conversation; loops should
// share a Loader as get_conversations does.
Result<Json> load_json(Connection& db, std::string_view id) {
  auto conversation = load_conversation(db, id);
  if (!conversation) return Error{conversation.error()};
  return to_json(std::move(*conversation));
}

// Update events carry only the id, unlike the created event, which carries the whole conversation.
Json updated_payload(const std::string& id) { return Json{{"conversationId", id}}; }

using commands::send;

// The write step inside "BEGIN DEFERRED" … "COMMIT"; any failure rolls the
// whole of it back.
template <class Step>
auto in_transaction(Connection& db, Step&& step) -> decltype(step()) {
  // A deferred transaction takes no lock until its first read or write. The step returns a Result,
  // and that same type is returned here, so the caller gets the step's value once the commit has
  // succeeded.
  auto transaction = Transaction::begin(db, Transaction::Kind::Deferred);
  if (!transaction) return Error{transaction.error()};
  auto written = step();
  if (!written) return written;  // the transaction's end rolls back
  // A failed commit replaces the step's success with an error, so no caller goes on with an id
  // that was never stored.
  if (auto committed = transaction->commit(); !committed) return Error{committed.error()};
  return written;
}

// A new conversation, committed, read back and announced whole.
Result<Json> create_and_announce(db::ConversationsDb& store, const EventEmitter& emit, std::string_view title,
                                 std::string_view type, const NewConversationMessage* first) {
  return store.with([&](Connection& db) -> Result<Json> {
    // The transaction is finished before the read and the event. Announcing inside it could tell
    // listeners about a conversation that is then rolled back.
    auto id = in_transaction(db, [&] { return insert_conversation(db, title, type, first); });
    if (!id) return Error{id.error()};
    // Read back instead of assembled from the arguments, so the answer holds the generated id, the
    // times and the token total as stored.
    auto conversation = load_json(db, *id);
    if (!conversation) return conversation;
    send(emit, kCreatedEvent, *conversation);
    return conversation;
  });
}

}  // namespace

// Consumes the message: its strings are moved into the JSON, which avoids copying long contents.
Json to_json(ConversationMessage&& m) {
  Json out = Json::object();
  // Appends straight to the object's underlying sequence, which skips the lookup for an existing
  // key. The keys must therefore be distinct, and they come out in the order written here. The
  // reserve matches the ten fields; raise it when adding one.
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(10);
  fields.emplace_back("id", std::move(m.id));
  fields.emplace_back("conversationId", std::move(m.conversation_id));
  fields.emplace_back("role", std::move(m.role));
  fields.emplace_back("content", std::move(m.content));
  fields.emplace_back("type", std::move(m.type));
  fields.emplace_back("timestamp", m.timestamp);
  fields.emplace_back("tokensUsed", nullable(m.tokens_used));
  fields.emplace_back("audioUrl", m.audio_url ? Json(std::move(*m.audio_url)) : Json(nullptr));
  fields.emplace_back("imageUrl", m.image_url ? Json(std::move(*m.image_url)) : Json(nullptr));
  fields.emplace_back("model", m.model ? Json(std::move(*m.model)) : Json(nullptr));
  return out;
}

// Consumes the conversation and its messages, moving each one into the array in load order.
Json to_json(Conversation&& c) {
  Json messages = Json::array();
  auto& items = messages.get_ref<Json::array_t&>();
  items.reserve(c.messages.size());
  for (auto& m : c.messages) items.push_back(to_json(std::move(m)));

  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(10);
  fields.emplace_back("id", std::move(c.id));
  fields.emplace_back("title", std::move(c.title));
  fields.emplace_back("type", std::move(c.type));
  fields.emplace_back("createdAt", c.created_at);
  fields.emplace_back("updatedAt", c.updated_at);
  fields.emplace_back("totalTokens", c.total_tokens);
  fields.emplace_back("noteIds", c.note_ids ? Json(std::move(*c.note_ids)) : Json(nullptr));
  fields.emplace_back("tags", c.tags ? Json(std::move(*c.tags)) : Json(nullptr));
  fields.emplace_back("pinned", c.pinned);
  fields.emplace_back("messages", std::move(messages));
  return out;
}

// The const overloads copy and then use the moving ones, so each key list is kept in one place for
// Json values.
Json to_json(const ConversationMessage& m) { return to_json(ConversationMessage(m)); }
Json to_json(const Conversation& c) { return to_json(Conversation(c)); }

// A given time replaces the system clock, which lets a caller fix the moment that a result depends
// on.
Result<std::int64_t> now_millis(std::optional<std::chrono::system_clock::time_point> now) {
  return unix_time::unix_millis(now.value_or(std::chrono::system_clock::now()));
}

// Inserts the conversation, its optional first message, and then trims the table to the cap. These
// are several writes, so it has to run inside a transaction, as create_and_announce does;
// otherwise a failure midway would leave part of them behind. Returns the generated id.
Result<std::string> insert_conversation(Connection& db, std::string_view title, std::string_view type,
                                        const NewConversationMessage* first_message) {
  auto id = encoding::new_uuid_v4();
  if (!id) return Error{id.error()};
  auto now = now_millis();
  if (!now) return Error{now.error()};
  if (auto inserted = db.execute(kInsertConversation, *id, title, type, *now); !inserted)
    return Error{inserted.error()};
  // Comes after the conversation row, because the message insert also updates that row's total and
  // time. That update reads the clock again, so updatedAt can end slightly later than createdAt.
  if (first_message) {
    if (auto message = insert_conversation_message(db, *id, *first_message); !message) return Error{message.error()};
  }

  // Counted after the insert, so the new conversation is included in the total.
  auto count = db.prepare(kCountConversations);
  if (!count) return Error{count.error()};
  auto row = count->step();
  if (!row) return Error{row.error()};
  const std::int64_t total = *row ? count->column_int64(0) : 0;
  // The excess becomes the delete's limit: were the cap 100, a total of 102 would remove the two
  // oldest unpinned conversations. Pinned rows and the new one are exempt, so the table can stay
  // above the cap when too few others are left.
  if (total > kConversationCap) {
    if (auto removed = db.execute(kDeleteBeyondCap, *id, total - kConversationCap); !removed)
      return Error{removed.error()};
  }
  return std::move(*id);
}

// Inserts the message and updates its conversation, two writes that need the caller's transaction
// to stand or fall together. The message keeps the timestamp it came with, while the
// conversation's updatedAt is taken from the clock.
Result<std::string> insert_conversation_message(Connection& db, std::string_view conversation_id,
                                                const NewConversationMessage& m) {
  auto id = encoding::new_uuid_v4();
  if (!id) return Error{id.error()};
  if (auto inserted = db.execute(kInsertMessage, *id, conversation_id, m.role, m.content, m.type, m.timestamp,
                                 m.tokens_used, m.audio_url, m.image_url, m.model);
      !inserted)
    return Error{inserted.error()};
  auto now = now_millis();
  if (!now) return Error{now.error()};
  // A message without a token count adds zero: a total of 120 becomes 150 with 30 tokens and stays
  // 120 with none.
  if (auto touched = db.execute(kTouchAfterMessage, *now, m.tokens_used.value_or(0), conversation_id); !touched)
    return Error{touched.error()};
  return std::move(*id);
}

// For a single conversation; the statements are released when it returns.
Result<Conversation> load_conversation(Connection& db, std::string_view id) {
  auto loader = Loader::prepare(db);
  if (!loader) return Error{loader.error()};
  return loader->load(id);
}

// Accepts only an array made up entirely of strings. ["a","b"] gives two items and [] gives an
// empty list, while ["a",1], an object or broken JSON gives nullopt.
std::optional<std::vector<std::string>> parse_json_string_list(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which the array check below
  // turns away.
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed.size());
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The text counterpart of to_json for a message, with the same keys in the same order. A field
// added to one must be added to the other, or the list and the single reads would disagree.
void write_json(JsonTextWriter& out, const ConversationMessage& m) {
  out.begin_object()
      .field("id", m.id)
      .field("conversationId", m.conversation_id)
      .field("role", m.role)
      .field("content", m.content)
      .field("type", m.type)
      .field("timestamp", m.timestamp)
      .field("tokensUsed", m.tokens_used)
      .field("audioUrl", m.audio_url)
      .field("imageUrl", m.image_url)
      .field("model", m.model)
      .end_object();
}

// Mirrors to_json for a conversation, and reads from it without consuming it.
void write_json(JsonTextWriter& out, const Conversation& c) {
  out.begin_object()
      .field("id", c.id)
      .field("title", c.title)
      .field("type", c.type)
      .field("createdAt", c.created_at)
      .field("updatedAt", c.updated_at)
      .field("totalTokens", c.total_tokens)
      .field("noteIds", c.note_ids)
      .field("tags", c.tags)
      .field("pinned", c.pinned)
      .key("messages")
      .begin_array();
  for (const auto& m : c.messages) write_json(out, m);
  out.end_array().end_object();
}

Result<commands::AnswerText> get_conversations(db::ConversationsDb& store,
                                               const std::optional<std::string>& conversation_type) {
  return store.with([&](Connection& db) -> Result<commands::AnswerText> {
    // Only the query by type has a parameter, so the bind below depends on the same condition as
    // this choice.
    auto ids = db.prepare(conversation_type ? kSelectIdsOfType : kSelectAllIds);
    if (!ids) return Error{ids.error()};
    if (conversation_type) {
      if (auto bound = ids->bind(1, *conversation_type); !bound) return Error{bound.error()};
    }
    // The ids are gathered first and fix the order of the answer; the loader then fetches the
    // conversations one after another in that order.
    std::vector<std::string> order;
    for (;;) {
      auto row = ids->step();
      if (!row) return Error{row.error()};
      if (!*row) break;
      auto id = ids->get_text(0);
      if (!id) return Error{id.error()};
      order.push_back(std::move(*id));
    }
    auto loader = Loader::prepare(db);
    if (!loader) return Error{loader.error()};
    // Written conversation by conversation, straight to the answer's text:
    // only one conversation's rows are held at a time.
    JsonTextWriter out;
    out.begin_array();
    for (const auto& id : order) {
      auto conversation = loader->load(id);
      // One conversation that cannot be read fails the whole list, so a caller never gets a
      // partial one.
      if (!conversation) return Error{conversation.error()};
      write_json(out, *conversation);
    }
    // With no matching conversations the answer is an empty array, not an error.
    out.end_array();
    return commands::AnswerText{std::move(out).take()};
  });
}

Result<Json> get_conversation(db::ConversationsDb& store, const std::string& id) {
  return store.with([&](Connection& db) { return load_json(db, id); });
}

Result<Json> create_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& title,
                                 const std::string& conversation_type,
                                 const std::optional<NewConversationMessage>& initial_message) {
  // The optional becomes a pointer, null when there is no first message, so that this and
  // persist_conversation_message can share one path.
  return create_and_announce(store, emit, title, conversation_type, initial_message ? &*initial_message : nullptr);
}

Result<Json> add_message(db::ConversationsDb& store, const EventEmitter& emit, const std::string& conversation_id,
                         const NewConversationMessage& message) {
  return store.with([&](Connection& db) -> Result<Json> {
    // The transaction covers the message row and the conversation's new total and time.
    auto id = in_transaction(db, [&] { return insert_conversation_message(db, conversation_id, message); });
    if (!id) return Error{id.error()};
    send(emit, kUpdatedEvent, updated_payload(conversation_id));
    // Built from the input and the new id, without reading the row back. The values are matched by
    // position, so their order has to follow the members of ConversationMessage.
    return to_json(ConversationMessage{*id,
                               conversation_id,
                               message.role,
                               message.content,
                               message.type,
                               message.timestamp,
                               message.tokens_used,
                               message.audio_url,
                               message.image_url,
                               message.model});
  });
}

Result<Json> persist_conversation_message(db::ConversationsDb& store, const EventEmitter& emit,
                                          const std::optional<std::string>& conversation_id, const std::string& title,
                                          const std::string& conversation_type, const NewConversationMessage& message) {
  // No id means a new conversation with this message as its first, announced by the created event.
  // With an id, the title and type are ignored and an update event is sent.
  if (!conversation_id) return create_and_announce(store, emit, title, conversation_type, &message);
  return store.with([&](Connection& db) -> Result<Json> {
    auto id = in_transaction(db, [&] { return insert_conversation_message(db, *conversation_id, message); });
    if (!id) return Error{id.error()};
    auto conversation = load_json(db, *conversation_id);
    if (!conversation) return conversation;
    send(emit, kUpdatedEvent, updated_payload(*conversation_id));
    return conversation;
  });
}

Result<Json> rename_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id,
                                 const std::string& new_title) {
  return store.with([&](Connection& db) -> Result<Json> {
    auto now = now_millis();
    if (!now) return Error{now.error()};
    // A single statement is atomic by itself, so no transaction is opened. An unknown id changes
    // no row and is not an error yet; the load below reports it before any event goes out.
    if (auto renamed = db.execute(kRename, new_title, *now, id); !renamed) return Error{renamed.error()};
    auto conversation = load_json(db, id);
    if (!conversation) return conversation;
    send(emit, kUpdatedEvent, updated_payload(id));
    return conversation;
  });
}

Result<Json> delete_conversation(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id) {
  return store.with([&](Connection& db) -> Result<Json> {
    // Deleting an unknown id also succeeds: no row matches, the event is still sent and the answer
    // is null.
    if (auto deleted = db.execute(kDelete, id); !deleted) return Error{deleted.error()};
    send(emit, kDeletedEvent, Json{{"id", id}});
    return Json(nullptr);
  });
}

Result<Json> toggle_pin(db::ConversationsDb& store, const EventEmitter& emit, const std::string& id) {
  return store.with([&](Connection& db) -> Result<Json> {
    // The flip happens in SQL, so the caller does not pass the state it wants; the conversation
    // read back shows the result.
    if (auto toggled = db.execute(kTogglePin, id); !toggled) return Error{toggled.error()};
    auto conversation = load_json(db, id);
    if (!conversation) return conversation;
    send(emit, kUpdatedEvent, updated_payload(id));
    return conversation;
  });
}

Result<Json> link_conversation_to_note(db::ConversationsDb& store, const EventEmitter& emit,
                                       const std::string& conversation_id, const std::string& note_id) {
  // The note ids are stored as one JSON text, so adding a note means reading the list, extending
  // it and writing it back whole.
  return store.with([&](Connection& db) -> Result<Json> {
    auto select = db.prepare(kSelectNoteIds);
    if (!select) return Error{select.error()};
    if (auto bound = select->bind(1, conversation_id); !bound) return Error{bound.error()};
    auto row = select->step();
    if (!row) return Error{row.error()};
    if (!*row) return error(std::string(db::sqlite::kNoRows));
    auto stored = select->get_optional_text(0);
    if (!stored) return Error{stored.error()};

    std::vector<std::string> list;
    // NULL, or text that is not a list of strings, counts as an empty list, so the link starts a
    // new one.
    if (*stored) list = parse_json_string_list(**stored).value_or(std::vector<std::string>{});
    bool present = false;
    for (const auto& existing : list) present = present || existing == note_id;
    // Linking is idempotent for the list: adding "b" to ["a"] gives ["a","b"], and adding "b"
    // again leaves that as it is. The row is written in both cases, so updatedAt moves either way.
    if (!present) list.push_back(note_id);
    // Compact output, with invalid UTF-8 replaced; the default handler would throw on a note id
    // that holds such bytes.
    const std::string text =
        nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto now = now_millis();
    if (!now) return Error{now.error()};
    if (auto written = db.execute(kWriteNoteIds, text, *now, conversation_id); !written) return Error{written.error()};
    auto conversation = load_json(db, conversation_id);
    if (!conversation) return conversation;
    send(emit, kUpdatedEvent, updated_payload(conversation_id));
    return conversation;
  });
}

Result<Json> cleanup_old_conversations(db::ConversationsDb& store, const EventEmitter& emit, std::int64_t older_than_days,
                                       std::optional<std::chrono::system_clock::time_point> now) {
  return store.with([&](Connection& db) -> Result<Json> {
    auto now_ms = now_millis(now);
    if (!now_ms) return Error{now_ms.error()};
    // Computed once and used for both the count and the delete, so the two agree on which rows are
    // old. The comparison is strict: a conversation updated exactly at the cutoff stays, and so
    // does a pinned one of any age.
    const std::int64_t cutoff = unix_time::cutoff_for(*now_ms, older_than_days);
    // Counted before the delete, since afterwards the matching rows are gone.
    auto count = db::sqlite::count_rows(db, kSelectOldIds, cutoff);
    if (!count) return Error{count.error()};
    if (auto deleted = db.execute(kDeleteOld, cutoff); !deleted) return Error{deleted.error()};
    // Sent even when nothing was old enough, with a count of zero, and the same number is the
    // answer.
    send(emit, kCleanupEvent, Json{{"count", *count}});
    return Json(*count);
  });
}

}  // namespace kiru::conversations
