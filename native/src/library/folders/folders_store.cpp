/*
 * Reads and writes the rows of `folders` with fixed SQL, each public operation running as one
 * callback inside NotesDb::with. Any failing step returns its error at once, ahead of the send, so
 * an event goes out only after the statements before it have succeeded. One mapper turns rows into
 * Folder by column position, and the same to_json shapes both the command answers and the created
 * and updated events.
 */
#include "library/folders/folders_store.h"

#include <optional>
#include <utility>

#include "library/notes/notes_store.h"

namespace kiru::folders {
namespace {

using db::sqlite::Connection;

// This select and kSelectById name the same four columns in the order map_folder_row reads them by
// index, so a change to one list belongs in the other and in the mapper too.
constexpr std::string_view kSelectAll =
    "SELECT id, name, createdAt, updatedAt FROM folders ORDER BY name COLLATE NOCASE ASC";
constexpr std::string_view kSelectById = "SELECT id, name, createdAt, updatedAt FROM folders WHERE id = ?1";
constexpr std::string_view kInsert = "INSERT INTO folders (id, name, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4)";
// The id is the third parameter here, after the name and the time, and the arguments of execute
// follow that order.
constexpr std::string_view kRename = "UPDATE folders SET name = ?1, updatedAt = ?2 WHERE id = ?3";
constexpr std::string_view kUnfileNotes = "UPDATE notes SET folderId = NULL WHERE folderId = ?1";
constexpr std::string_view kDelete = "DELETE FROM folders WHERE id = ?1";

// The statement must stand on a row, that is, its last step() answered true. The first column that
// can't be read ends the mapping with its error.
Result<Folder> map_folder_row(const db::sqlite::Statement& row) {
  auto id = row.get_text(0);
  if (!id) return Error{id.error()};
  auto name = row.get_text(1);
  if (!name) return Error{name.error()};
  auto created_at = row.get_int64(2);
  if (!created_at) return Error{created_at.error()};
  auto updated_at = row.get_int64(3);
  if (!updated_at) return Error{updated_at.error()};
  return Folder{std::move(*id), std::move(*name), *created_at, *updated_at};
}

using commands::send;

Json id_payload(std::string_view id) {
  Json payload = Json::object();
  payload["id"] = id;
  return payload;
}

}  // namespace

Json to_json(const Folder& folder) {
  Json out = Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  out["createdAt"] = folder.created_at;
  out["updatedAt"] = folder.updated_at;
  return out;
}

Json to_json(const std::vector<Folder>& folders) {
  Json out = Json::array();
  for (const auto& folder : folders) out.push_back(to_json(folder));
  return out;
}

Result<std::vector<Folder>> list_folders(db::NotesDb& notes) {
  return notes.with([](Connection& db) -> Result<std::vector<Folder>> {
    auto statement = db.prepare(kSelectAll);
    if (!statement) return Error{statement.error()};
    std::vector<Folder> folders;
    for (;;) {
      // step() has three outcomes: an error, false after the last row, or true with a row to map.
      // An empty table therefore answers an empty vector, and one unreadable row fails the whole
      // list.
      auto row = statement->step();
      if (!row) return Error{row.error()};
      if (!*row) return folders;
      auto folder = map_folder_row(*statement);
      if (!folder) return Error{folder.error()};
      folders.push_back(std::move(*folder));
    }
  });
}

Result<Folder> create_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string name) {
  return notes.with([&](Connection& db) -> Result<Folder> {
    auto now = notes::now_millis();
    if (!now) return Error{now.error()};
    auto id = notes::new_uuid_v4();
    if (!id) return Error{id.error()};
    // One clock reading fills both times. A folder made at 1000 has createdAt and updatedAt 1000;
    // a rename at 5000 changes only updatedAt.
    Folder folder{std::move(*id), std::move(name), *now, *now};
    if (auto inserted = db.execute(kInsert, folder.id, folder.name, folder.created_at, folder.updated_at); !inserted)
      return Error{inserted.error()};
    send(emit, kFoldersCreatedEvent, to_json(folder));
    return folder;
  });
}

Result<Folder> rename_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string_view id,
                             std::string_view name) {
  return notes.with([&](Connection& db) -> Result<Folder> {
    auto now = notes::now_millis();
    if (!now) return Error{now.error()};
    // An UPDATE that matches no row still succeeds in SQLite, so an unknown id passes this line
    // and is noticed only when the read below finds nothing.
    if (auto renamed = db.execute(kRename, name, *now, id); !renamed) return Error{renamed.error()};

    // The row is read back because the caller gave only the id and name; createdAt has to come
    // from the table. The lock is still held, so the row is the one just written.
    auto statement = db.prepare(kSelectById);
    if (!statement) return Error{statement.error()};
    if (auto bound = statement->bind(1, id); !bound) return Error{bound.error()};
    auto row = statement->step();
    if (!row) return Error{row.error()};
    if (!*row) return error(std::string(db::sqlite::kNoRows));
    auto folder = map_folder_row(*statement);
    if (!folder) return Error{folder.error()};
    send(emit, kFoldersUpdatedEvent, to_json(*folder));
    return folder;
  });
}

Result<void> delete_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string_view id) {
  return notes.with([&](Connection& db) -> Result<void> {
    // Notes first, so no note is ever left naming a folder that is gone; one
    // transaction, so a failed folder delete leaves its notes filed.
    auto transaction = db::sqlite::Transaction::begin(db);
    if (!transaction) return Error{transaction.error()};
    if (auto unfiled = db.execute(kUnfileNotes, id); !unfiled) return Error{unfiled.error()};
    if (auto deleted = db.execute(kDelete, id); !deleted) return Error{deleted.error()};
    if (auto committed = transaction->commit(); !committed) return Error{committed.error()};
    // Sent after the commit: any earlier, the event could announce a delete that then failed.
    send(emit, kFoldersDeletedEvent, id_payload(id));
    return {};
  });
}

}  // namespace kiru::folders
