#include "library/notes/notes_store.h"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/text.h"
#include "library/notes/short_search.h"

namespace kiru::notes {
namespace {

using db::sqlite::Connection;

// The whole-note lists scan the table and sort, as they did before the list's
// index existed (NOT INDEXED): their answers, equal createdAt included, stay
// in the order they always had.
const std::string kSelectAll = fmt::format("SELECT {} FROM notes NOT INDEXED ORDER BY createdAt DESC", db::kNoteColumns);
const std::string kSelectById = fmt::format("SELECT {} FROM notes WHERE id = ?1", db::kNoteColumns);
const std::string kSelectMatching = fmt::format(
    "SELECT {} FROM notes NOT INDEXED WHERE title LIKE ?1 OR content LIKE ?1 OR transcript LIKE ?1 ORDER BY createdAt DESC",
    db::kNoteColumns);
const std::string kSelectByStatus =
    fmt::format("SELECT {} FROM notes NOT INDEXED WHERE status = ?1 ORDER BY createdAt DESC", db::kNoteColumns);
const std::string kSelectByType =
    fmt::format("SELECT {} FROM notes NOT INDEXED WHERE noteType = ?1 ORDER BY createdAt DESC", db::kNoteColumns);
const std::string kSelectByTypeAndStatus = fmt::format(
    "SELECT {} FROM notes NOT INDEXED WHERE noteType = ?1 AND status = ?2 ORDER BY createdAt DESC", db::kNoteColumns);

// The summary's columns in the order of its keys, all of them in the list's
// covering index, which also gives the order.
constexpr std::string_view kSelectSummaries =
    "SELECT id, title, tags, noteType, status, duration, createdAt, updatedAt, favorite, archived, color, "
    "typeLabel, folderId FROM notes INDEXED BY notes_list ORDER BY createdAt DESC";
// One preview's columns in the order of its keys; the preview bound is ?2.
constexpr std::string_view kSelectPreview =
    "SELECT id, updatedAt, "
    "CASE WHEN content <> '' THEN substr(content, 1, ?2) WHEN transcript <> '' THEN substr(transcript, 1, ?2) END, "
    "CASE WHEN content <> '' THEN 'content' WHEN transcript <> '' THEN 'transcript' END "
    "FROM notes WHERE id = ?1";
// A search first collects the matching rows; a few are then read by rowid,
// many are split from every note's id: the walk of the ids' own index (the
// primary key's, the smallest that holds them) costs less than thousands of
// reads by rowid.
constexpr std::string_view kSelectRowidsMatchingIndex = "SELECT rowid FROM notes_search WHERE notes_search MATCH ?1";
constexpr std::string_view kSelectIdByRowid = "SELECT id FROM notes WHERE rowid = ?1";
constexpr std::string_view kSelectEveryId = "SELECT rowid, id FROM notes";
constexpr std::size_t kMatchesReadByRowid = 256;
constexpr std::string_view kSelectRowidsLike =
    "SELECT rowid FROM notes WHERE title LIKE ?1 ESCAPE '\\' OR content LIKE ?1 ESCAPE '\\' "
    "OR transcript LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\'";
// The trigram tokenizer indexes runs of three characters; shorter queries scan.
constexpr std::size_t kIndexedQueryChars = 3;

constexpr std::string_view kInsert =
    "INSERT INTO notes (id, title, content, tags, noteType, status, transcript, duration, createdAt, updatedAt, qa) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kUpdateKeptFields =
    "UPDATE notes SET title = COALESCE(?1, title), content = COALESCE(?2, content), tags = COALESCE(?3, tags), "
    "status = COALESCE(?4, status), transcript = COALESCE(?5, transcript), duration = COALESCE(?6, duration), "
    "favorite = COALESCE(?7, favorite), archived = COALESCE(?8, archived), createdAt = COALESCE(?9, createdAt), "
    "updatedAt = ?10 WHERE id = ?11";
constexpr std::string_view kDelete = "DELETE FROM notes WHERE id = ?1";

// The fields an empty text clears, each its own statement (fixed column
// names, never built from input).
struct ClearableField {
  std::optional<std::string> NoteUpdate::*member;
  std::string_view set_value;
  std::string_view set_null;
};
constexpr ClearableField kClearable[] = {
    {&NoteUpdate::color, "UPDATE notes SET color = ?1 WHERE id = ?2", "UPDATE notes SET color = NULL WHERE id = ?1"},
    {&NoteUpdate::type_label, "UPDATE notes SET typeLabel = ?1 WHERE id = ?2",
     "UPDATE notes SET typeLabel = NULL WHERE id = ?1"},
    {&NoteUpdate::folder_id, "UPDATE notes SET folderId = ?1 WHERE id = ?2",
     "UPDATE notes SET folderId = NULL WHERE id = ?1"},
};

template <class... Args>
Result<std::vector<db::Note>> query_notes(Connection& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return Error{statement.error()};
  if (auto bound = statement->bind_all(args...); !bound) return Error{bound.error()};
  return db::read_notes(*statement);
}

// The database's size in bytes, an upper bound of what a list of its notes
// writes (escapes aside); 0 when it cannot be read. Reserving it touches no
// memory until the text is written.
std::size_t database_bytes(Connection& db) {
  auto read = [&db](std::string_view pragma) -> std::int64_t {
    auto statement = db.prepare(pragma);
    if (!statement) return 0;
    auto row = statement->step();
    if (!row || !*row) return 0;
    auto value = statement->get_int64(0);
    return value ? *value : 0;
  };
  const std::int64_t pages = read("PRAGMA page_count");
  const std::int64_t page_size = read("PRAGMA page_size");
  if (pages <= 0 || page_size <= 0 || pages > (std::int64_t{1} << 40) / page_size) return 0;
  return static_cast<std::size_t>(pages * page_size);
}

template <class... Args>
Result<std::string> query_notes_text(Connection& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return Error{statement.error()};
  if (auto bound = statement->bind_all(args...); !bound) return Error{bound.error()};
  return db::write_notes_text(*statement, database_bytes(db));
}

Result<std::vector<db::Note>> locked_query(db::NotesDb& notes, std::string_view sql) {
  return notes.with([sql](Connection& db) { return query_notes(db, sql); });
}

using commands::send;

enum class Column { Text, OptionalText, Integer, OptionalInteger, Boolean };
struct SummaryField {
  std::string_view key;
  Column kind;
};
constexpr SummaryField kSummaryFields[] = {
    {"id", Column::Text},          {"title", Column::Text},
    {"tags", Column::OptionalText}, {"noteType", Column::Text},
    {"status", Column::Text},      {"duration", Column::OptionalInteger},
    {"createdAt", Column::Integer}, {"updatedAt", Column::Integer},
    {"favorite", Column::Boolean}, {"archived", Column::Boolean},
    {"color", Column::OptionalText}, {"typeLabel", Column::OptionalText},
    {"folderId", Column::OptionalText},
};
constexpr SummaryField kPreviewFields[] = {
    {"id", Column::Text},
    {"updatedAt", Column::Integer},
    {"preview", Column::OptionalText},
    {"previewOf", Column::OptionalText},
};

// One column's value as its field's kind reads it; a column of the wrong
// type fails.
Result<void> write_column(JsonTextWriter& out, const db::sqlite::Statement& row, int column, Column kind) {
  switch (kind) {
    case Column::Text: {
      auto value = row.get_text_view(column);
      if (!value) return Error{value.error()};
      out.string(*value);
      return {};
    }
    case Column::OptionalText: {
      auto value = row.get_optional_text_view(column);
      if (!value) return Error{value.error()};
      if (*value) out.string(**value);
      else out.null();
      return {};
    }
    case Column::Integer: {
      auto value = row.get_int64(column);
      if (!value) return Error{value.error()};
      out.integer(*value);
      return {};
    }
    case Column::OptionalInteger: {
      auto value = row.get_optional_int64(column);
      if (!value) return Error{value.error()};
      if (*value) out.integer(**value);
      else out.null();
      return {};
    }
    case Column::Boolean: {
      auto value = row.get_bool(column);
      if (!value) return Error{value.error()};
      out.boolean(*value);
      return {};
    }
  }
  return {};
}

// One row as the JSON object of `fields`, a key per column in order.
template <std::size_t N>
Result<void> write_fields(JsonTextWriter& out, const db::sqlite::Statement& row, const SummaryField (&fields)[N]) {
  out.begin_object();
  for (int column = 0; column < static_cast<int>(N); ++column) {
    out.key(fields[column].key);
    if (auto written = write_column(out, row, column, fields[column].kind); !written) return written;
  }
  out.end_object();
  return {};
}

// One row as an array of its columns' values, in the order of `fields`.
template <std::size_t N>
Result<void> write_values(JsonTextWriter& out, const db::sqlite::Statement& row, const SummaryField (&fields)[N]) {
  out.begin_array();
  for (int column = 0; column < static_cast<int>(N); ++column)
    if (auto written = write_column(out, row, column, fields[column].kind); !written) return written;
  out.end_array();
  return {};
}

// Steps `statement` through its rows, calling `on_row(statement)` (a
// Result<void>) for each; the first failure, of a step or of on_row, ends it.
template <class OnRow>
Result<void> for_each_row(db::sqlite::Statement& statement, OnRow&& on_row) {
  for (;;) {
    auto row = statement.step();
    if (!row) return Error{row.error()};
    if (!*row) return {};
    if (auto done = on_row(statement); !done) return done;
  }
}

// The first column of every row of `statement`, an integer.
Result<std::unordered_set<std::int64_t>> collect_rowids(db::sqlite::Statement& statement) {
  std::unordered_set<std::int64_t> rowids;
  auto collected = for_each_row(statement, [&](db::sqlite::Statement& row) -> Result<void> {
    auto rowid = row.get_int64(0);
    if (!rowid) return Error{rowid.error()};
    rowids.insert(*rowid);
    return {};
  });
  if (!collected) return Error{collected.error()};
  return rowids;
}

// The search's answer is {"ids": [...]}, the matching notes' ids, or, when
// many match and the others are fewer, {"except": [...]}, the others' ids:
// the page narrows the list it holds with either, so a text most notes hold
// costs it the few that lack it, not every id of the library. Ids come in no
// order.
void open_answer(JsonTextWriter& out, std::string_view key) {
  out.begin_object();
  out.key(key);
  out.begin_array();
}

std::string close_answer(JsonTextWriter&& out) {
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

// Every note's id split by `holds` (given the rowid, a bool), walking the
// ids' own index.
template <class Holds>
Result<std::string> write_split_ids_text(Connection& db, Holds&& holds) {
  JsonTextWriter kept;
  JsonTextWriter others;
  open_answer(kept, "ids");
  open_answer(others, "except");
  std::size_t kept_count = 0;
  std::size_t other_count = 0;
  auto every = db.prepare(kSelectEveryId);
  if (!every) return Error{every.error()};
  auto split = for_each_row(*every, [&](db::sqlite::Statement& row) -> Result<void> {
    auto rowid = row.get_int64(0);
    if (!rowid) return Error{rowid.error()};
    auto id = row.get_text_view(1);
    if (!id) return Error{id.error()};
    if (holds(*rowid)) {
      kept.string(*id);
      ++kept_count;
    } else {
      others.string(*id);
      ++other_count;
    }
    return {};
  });
  if (!split) return Error{split.error()};
  return other_count < kept_count ? close_answer(std::move(others)) : close_answer(std::move(kept));
}

// The answer for the notes of `rowids`: a few read by rowid, the rest of the
// library left unread; many split from every id.
Result<std::string> write_matches_text(Connection& db, const std::unordered_set<std::int64_t>& rowids) {
  if (rowids.size() > kMatchesReadByRowid)
    return write_split_ids_text(db, [&](std::int64_t rowid) { return rowids.contains(rowid); });
  auto statement = db.prepare(kSelectIdByRowid);
  if (!statement) return Error{statement.error()};
  JsonTextWriter out;
  open_answer(out, "ids");
  for (const auto rowid : rowids) {
    statement->reset();
    if (auto bound = statement->bind_all(rowid); !bound) return Error{bound.error()};
    auto row = statement->step();
    if (!row) return Error{row.error()};
    if (!*row) continue;
    auto id = statement->get_text_view(0);
    if (!id) return Error{id.error()};
    out.string(*id);
  }
  return close_answer(std::move(out));
}

// The query as one FTS5 phrase: quoted, its quotes doubled, so no character
// of it is query syntax.
std::string fts_phrase(std::string_view query) {
  std::string phrase = "\"";
  for (const char c : query) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

// "%" + query + "%" with the query's LIKE wildcards (and the escape) escaped.
std::string literal_like_pattern(std::string_view query) {
  std::string pattern = "%";
  for (const char c : query) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace

Result<db::Note> insert_note(db::NotesDb& notes, const EventEmitter& emit, NewNote input) {
  return notes.with([&](Connection& db) -> Result<db::Note> {
    auto id = new_uuid_v4();
    if (!id) return Error{id.error()};
    auto now = now_millis();
    if (!now) return Error{now.error()};

    db::Note note;
    note.id = std::move(*id);
    note.title = std::move(input.title);
    note.content = std::move(input.content);
    note.tags = std::move(input.tags);
    note.note_type = input.note_type ? std::move(*input.note_type) : std::string(db::kManualNoteType);
    note.status = input.status ? std::move(*input.status) : std::string(kDefaultStatus);
    note.transcript = std::move(input.transcript);
    note.duration = input.duration;
    note.created_at = input.created_at.value_or(*now);
    note.updated_at = *now;
    note.qa = std::move(input.qa);

    auto inserted = db.execute(kInsert, note.id, note.title, note.content, note.tags, note.note_type, note.status,
                               note.transcript, note.duration, note.created_at, note.updated_at, note.qa);
    if (!inserted) return Error{inserted.error()};
    send(emit, kNotesCreatedEvent, db::to_json(note));
    return note;
  });
}

Result<db::Note> insert_note(db::NotesDb& notes, shell::App& app, NewNote note) {
  return insert_note(notes, app_emitter(app), std::move(note));
}

Result<db::Note> apply_note_update(db::NotesDb& notes, const EventEmitter& emit, std::string_view id,
                                   const NoteUpdate& update) {
  return notes.with([&](Connection& db) -> Result<db::Note> {
    auto now = now_millis();
    if (!now) return Error{now.error()};

    // One transaction: a failing later field leaves no half-applied update behind.
    auto transaction = db::sqlite::Transaction::begin(db);
    if (!transaction) return Error{transaction.error()};
    auto kept = db.execute(kUpdateKeptFields, update.title, update.content, update.tags, update.status,
                           update.transcript, update.duration, update.favorite, update.archived, update.created_at,
                           *now, id);
    if (!kept) return Error{kept.error()};

    for (const auto& field : kClearable) {
      const auto& value = update.*field.member;
      if (!value) continue;
      auto set = value->empty() ? db.execute(field.set_null, id) : db.execute(field.set_value, *value, id);
      if (!set) return Error{set.error()};
    }

    auto read_back = query_notes(db, kSelectById, id);
    if (!read_back) return Error{read_back.error()};
    if (read_back->empty()) return error(std::string(db::sqlite::kNoRows));
    if (auto committed = transaction->commit(); !committed) return Error{committed.error()};
    db::Note note = std::move(read_back->front());
    send(emit, kNotesUpdatedEvent, db::to_json(note));
    return note;
  });
}

Result<db::Note> apply_note_update(db::NotesDb& notes, shell::App& app, std::string_view id,
                                   const NoteUpdate& update) {
  return apply_note_update(notes, app_emitter(app), id, update);
}

Result<std::vector<db::Note>> list_notes(db::NotesDb& notes) { return locked_query(notes, kSelectAll); }

Result<std::vector<db::Note>> search_notes(db::NotesDb& notes, std::string_view query) {
  // Wildcards in the query are the user's to use: no escaping.
  const std::string pattern = fmt::format("%{}%", query);
  return notes.with([&](Connection& db) { return query_notes(db, kSelectMatching, pattern); });
}

Result<std::string> list_notes_text(db::NotesDb& notes) {
  return notes.with([](Connection& db) { return query_notes_text(db, kSelectAll); });
}

Result<std::string> search_notes_text(db::NotesDb& notes, std::string_view query) {
  const std::string pattern = fmt::format("%{}%", query);
  return notes.with([&](Connection& db) { return query_notes_text(db, kSelectMatching, pattern); });
}

Result<std::string> filter_notes_text(db::NotesDb& notes, const std::optional<std::string>& note_type,
                                      const std::optional<std::string>& status) {
  return notes.with([&](Connection& db) -> Result<std::string> {
    if (note_type && status) return query_notes_text(db, kSelectByTypeAndStatus, *note_type, *status);
    if (note_type) return query_notes_text(db, kSelectByType, *note_type);
    if (status) return query_notes_text(db, kSelectByStatus, *status);
    return query_notes_text(db, kSelectAll);
  });
}

Result<std::vector<db::Note>> filter_notes(db::NotesDb& notes, const std::optional<std::string>& note_type,
                                           const std::optional<std::string>& status) {
  return notes.with([&](Connection& db) -> Result<std::vector<db::Note>> {
    if (note_type && status) return query_notes(db, kSelectByTypeAndStatus, *note_type, *status);
    if (note_type) return query_notes(db, kSelectByType, *note_type);
    if (status) return query_notes(db, kSelectByStatus, *status);
    return query_notes(db, kSelectAll);
  });
}

Result<std::string> list_note_summaries_text(db::NotesDb& notes) {
  return notes.with([](Connection& db) -> Result<std::string> {
    auto statement = db.prepare(kSelectSummaries);
    if (!statement) return Error{statement.error()};
    // The keys once, then each note's values in their order: the keys
    // repeated per note were close to half of a large library's answer,
    // and every byte of it is copied, sent and parsed on its way to the page.
    JsonTextWriter out;
    out.begin_object().key("fields").begin_array();
    for (const auto& field : kSummaryFields) out.string(field.key);
    out.end_array().key("rows").begin_array();
    auto written = for_each_row(*statement, [&](auto& row) { return write_values(out, row, kSummaryFields); });
    if (!written) return Error{written.error()};
    out.end_array().end_object();
    return std::move(out).take();
  });
}

Result<std::string> note_previews_text(db::NotesDb& notes, const std::vector<std::string>& ids,
                                       std::int64_t preview_chars) {
  if (ids.size() > kMaxPreviewIds) return error(std::string(kTooManyPreviewIds));
  return notes.with([&](Connection& db) -> Result<std::string> {
    auto statement = db.prepare(kSelectPreview);
    if (!statement) return Error{statement.error()};
    std::unordered_set<std::string_view> answered;
    JsonTextWriter out;
    out.begin_array();
    for (const auto& id : ids) {
      if (!answered.insert(id).second) continue;
      statement->reset();
      if (auto bound = statement->bind_all(id, preview_chars); !bound) return Error{bound.error()};
      auto row = statement->step();
      if (!row) return Error{row.error()};
      if (!*row) continue;
      if (auto written = write_fields(out, *statement, kPreviewFields); !written) return Error{written.error()};
    }
    out.end_array();
    return std::move(out).take();
  });
}

Result<std::optional<db::Note>> read_note(db::NotesDb& notes, std::string_view id) {
  return notes.with([id](Connection& db) -> Result<std::optional<db::Note>> {
    auto found = query_notes(db, kSelectById, id);
    if (!found) return Error{found.error()};
    if (found->empty()) return std::optional<db::Note>{};
    return std::optional<db::Note>{std::move(found->front())};
  });
}

Result<std::string> search_note_ids_text(db::NotesDb& notes, std::string_view query) {
  return notes.with([&notes, query](Connection& db) -> Result<std::string> {
    if (text::count_chars(query) < kIndexedQueryChars) {
      // One or two characters: the notes holding them, from the index of
      // each note's characters; the scan answers the rest (the empty query)
      // and a library too large to index that way.
      if (const auto short_one = short_query(query)) {
        auto& index = notes.short_search();
        auto usable = index.refresh(db);
        if (!usable) return Error{usable.error()};
        if (*usable) {
          return write_split_ids_text(db, [&](std::int64_t rowid) { return index.holds(rowid, *short_one); });
        }
      }
      auto statement = db.prepare(kSelectRowidsLike);
      if (!statement) return Error{statement.error()};
      if (auto bound = statement->bind_all(literal_like_pattern(query)); !bound) return Error{bound.error()};
      auto rowids = collect_rowids(*statement);
      if (!rowids) return Error{rowids.error()};
      return write_matches_text(db, *rowids);
    }
    auto matching = db.prepare(kSelectRowidsMatchingIndex);
    if (!matching) return Error{matching.error()};
    if (auto bound = matching->bind_all(fts_phrase(query)); !bound) return Error{bound.error()};
    auto rowids = collect_rowids(*matching);
    if (!rowids) return Error{rowids.error()};
    return write_matches_text(db, *rowids);
  });
}

Result<void> prepare_short_search(db::NotesDb& notes) {
  return notes.with([&notes](Connection& db) -> Result<void> {
    auto usable = notes.short_search().refresh(db);
    if (!usable) return Error{usable.error()};
    return {};
  });
}

Result<void> delete_note(db::NotesDb& notes, const EventEmitter& emit, std::string_view id) {
  return notes.with([&](Connection& db) -> Result<void> {
    if (auto deleted = db.execute(kDelete, id); !deleted) return Error{deleted.error()};
    Json payload = Json::object();
    payload["id"] = id;
    send(emit, kNotesDeletedEvent, payload);
    return {};
  });
}

}  // namespace kiru::notes
