#pragma once
// Folders of notes: the rows of `folders` in "notes.db", sharing the notes'
// connection and lock (NotesDb). A note names its folder in `folderId`; a
// folder keeps no list of its notes. Every operation holds the lock from its
// first statement until after its event and answers the database's own
// error text; a failed operation sends nothing. The lock keeps other
// operations from seeing half of one; delete_folder, the one operation of
// several writes, runs them in a transaction, so a failure leaves nothing
// half done.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/notes/notes_db.h"
#include "library/notes/ids_and_time.h"
#include "core/result.h"

namespace kiru::folders {

inline constexpr std::string_view kFoldersCreatedEvent = "folders:created";  // the new Folder
inline constexpr std::string_view kFoldersUpdatedEvent = "folders:updated";  // the Folder as read back
inline constexpr std::string_view kFoldersDeletedEvent = "folders:deleted";  // {"id"}: the id given

struct Folder {
  std::string id;  // version-4 UUID
  std::string name;
  std::int64_t created_at = 0;  // Unix ms
  std::int64_t updated_at = 0;  // Unix ms of the last rename; createdAt until then

  friend bool operator==(const Folder&, const Folder&) = default;
};

// {"id", "name", "createdAt", "updatedAt"}, in that order.
Json to_json(const Folder& folder);
Json to_json(const std::vector<Folder>& folders);

// Every folder by name, ASCII letters without regard to case (NOCASE), other
// characters by their bytes.
Result<std::vector<Folder>> list_folders(db::NotesDb& notes);

// A new folder named exactly `name` (any text, the empty one included);
// sends "folders:created" with it.
Result<Folder> create_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string name);

// Gives folder `id` the new name and updatedAt now, reads it back and sends
// "folders:updated" with it. No such folder: "Query returned no rows".
Result<Folder> rename_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string_view id,
                             std::string_view name);

// Takes every note out of folder `id` (their updatedAt stays and no
// "notes:updated" is sent), then deletes the folder and sends
// "folders:deleted" with the id, also when no folder had it.
Result<void> delete_folder(db::NotesDb& notes, const notes::EventEmitter& emit, std::string_view id);

}  // namespace kiru::folders
