#include "app/command_table.h"

#include <cstdlib>
#include <string>

#include "app/app_info.h"
#include "core/logging/log.h"
#include "shell/open_external.h"
#include "app/catalogue.h"
#include "account/auth/session.h"
#include "account/auth/sign_in_commands.h"
#include "account/auth/token_commands.h"
#include "ai/chat/chat_commands.h"
#include "library/notes/notes_maintenance.h"
#include "library/conversations/conversation_commands.h"
#include "app/databases.h"
#include "library/folders/folders_commands.h"
#include "library/notes/notes_commands.h"
#include "shell/settings/settings_store.h"
#include "shell/command_params.h"
#include "shell/shell.h"
#include "library/session_records/note_summary.h"
#include "library/documents/resume_commands.h"
#include "account/usage/usage_commands.h"

namespace kiru::commands {

// The native settings record, read with its own rules (gaps defaulted,
// unknown keys ignored, null refused, the array form accepted).
template <>
struct ArgType<settings::AppSettings> {
  using value_type = settings::AppSettings;
  static Result<value_type> read(const Json& value) { return settings::read_app_settings(nlohmann::json(value)); }
};

namespace {

using enum Mode;

// Ends the process at once with status 0; the call is never answered and
// nothing is saved first. Log lines already written are flushed.
[[noreturn]] void quit() {
  kiru::log::flush();
  std::_Exit(0);
}

EmitEvent emitter(shell::App& app) {
  return [&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, Json(payload)); };
}

namespace handlers {
Result<Json> get_settings(shell::App& app) {
  auto read = settings::get_settings(app);
  if (!read) return error(read.error());
  return Json(settings::to_json(*read));
}
Result<void> save_settings(shell::App& app, settings::AppSettings record) { return settings::save_settings(app, record); }
Result<void> open_external(std::string url) { return shell::open_external(url); }
Result<nlohmann::json> clear_all_notes(db::NotesDb& notes, shell::App& app) {
  return commands::clear_all_notes(notes, emitter(app));
}
Result<nlohmann::json> cleanup_old_notes(db::NotesDb& notes, shell::App& app, std::int64_t days) {
  return commands::cleanup_old_notes(notes, days, emitter(app));
}
}  // namespace handlers

// Rows of the commands that live here; each module declares its own group
// (name, mode, handler, then the handler's parameters in its order:
// arg<W>("key"), state<T>("name"), app_handle(), calling_window()).
constexpr auto app_information_commands() {
  return rows(command<"get_version", Sync>(app_info::get_version),
              command<"get_platform", Sync>(app_info::get_platform),
              command<"get_app_info", Sync>(app_info::get_app_info),
              command<"open_external", Sync>(handlers::open_external, arg<std::string>("url")));
}

constexpr auto settings_commands() {
  return rows(command<"get_settings", Sync>(handlers::get_settings, app_handle()),
              command<"save_settings", Sync>(handlers::save_settings, app_handle(), arg<settings::AppSettings>("settings")));
}

// The commands the dispatcher answers itself.
constexpr auto dispatcher_commands() {
  return rows(command<"quit", Sync>(quit),
              command<"clear_all_notes", Sync>(handlers::clear_all_notes, state<db::NotesDb>("state"), app_handle()),
              command<"get_manual_notes", Sync>(get_manual_notes, state<db::NotesDb>("state")),
              command<"get_automatic_notes", Sync>(get_automatic_notes, state<db::NotesDb>("state")),
              command<"cleanup_old_notes", Sync>(handlers::cleanup_old_notes, state<db::NotesDb>("state"), app_handle(),
                                                 arg<std::int64_t>("autoDeleteDays")),
              command<"get_ask_document_context", Sync>(get_ask_document_context, state<db::ResumeDb>("state"),
                                                        arg<Size>("maxCharacters")));
}

// Every module's group, one line each. The rows must agree with the
// catalogue (catalogue.h); the check below refuses to compile otherwise.
constinit const auto kTable = make_table_from(  //
    app_information_commands(),                 //
    settings_commands(),                        //
    dispatcher_commands(),                      //
    auth::auth_token_commands(),                //
    chat::chat_commands(),                      //
    note_summary::note_summary_commands(),      //
    conversations::conversations_commands(),    //
    resume::resume_commands(),                  //
    notes::notes_commands(),                    //
    folders::folders_commands(),                //
    auth::session_commands(),                   //
    usage::usage_commands(),                    //
    auth::sign_in_commands());

static_assert(agrees_with_catalogue<decltype(kTable)>(), "a row's name or mode differs from the catalogue");

}  // namespace

const CommandTable& command_table() { return kTable; }

}  // namespace kiru::commands
