/*
 * Declares the four folder handlers and ties each to its command name in a constexpr list of rows,
 * which library_commands() joins with the other groups. A row gives the handler and then the
 * source of each parameter: the notes database, the change-event emitter where the handler takes
 * one, and the named arguments.
 */
#pragma once
// The folder commands as the web UI calls them. Filing a note is not one of
// them: that is update_note with `folderId`.

#include <string>

#include "core/commands/dispatch.h"
#include "library/notes/notes_db.h"
#include "library/folders/folders_store.h"
#include "library/notes/ids_and_time.h"

namespace kiru::folders::handlers {

Result<Json> list_folders(db::NotesDb& notes);
Result<Json> create_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string name);
Result<Json> rename_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string id, std::string name);
Result<void> delete_folder(db::NotesDb& notes, notes::EventEmitter emit, std::string id);

}  // namespace kiru::folders::handlers

namespace kiru::folders {

constexpr auto folders_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  // The sources stand in the handler's parameter order. In rename_folder both arguments are
  // strings, so swapping "id" and "name" would still compile and would look up a folder by its new
  // name.
  return commands::rows(
      command<"list_folders", Sync>(handlers::list_folders, state<db::NotesDb>("state")),
      command<"create_folder", Sync>(handlers::create_folder, state<db::NotesDb>("state"), notes::change_events(),
                                     arg<std::string>("name")),
      command<"rename_folder", Sync>(handlers::rename_folder, state<db::NotesDb>("state"), notes::change_events(),
                                     arg<std::string>("id"), arg<std::string>("name")),
      command<"delete_folder", Sync>(handlers::delete_folder, state<db::NotesDb>("state"), notes::change_events(),
                                     arg<std::string>("id")));
}

}  // namespace kiru::folders
