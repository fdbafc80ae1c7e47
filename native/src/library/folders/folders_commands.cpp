/*
 * Thin layer between the command table and the folder store: each handler owns its arguments,
 * calls the kiru::folders function of its own name, and passes errors on unchanged or turns the
 * result into JSON.
 */
#include "library/folders/folders_commands.h"

#include <utility>

namespace kiru::folders::handlers {

Result<Json> list_folders(db::NotesDb& notes) {
  // The `folders::` qualifier is required: the plain name would find this handler itself and
  // recurse.
  auto folders = folders::list_folders(notes);
  if (!folders) return Error{folders.error()};
  return to_json(*folders);
}

Result<Json> create_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string name) {
  auto folder = folders::create_folder(notes, emit, std::move(name));
  if (!folder) return Error{folder.error()};
  return to_json(*folder);
}

Result<Json> rename_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string id, std::string name) {
  auto folder = folders::rename_folder(notes, emit, id, name);
  if (!folder) return Error{folder.error()};
  return to_json(*folder);
}

Result<void> delete_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string id) {
  return folders::delete_folder(notes, emit, id);
}

}  // namespace kiru::folders::handlers
