#include "app/command_table.h"

#include <string>

#include "account/account_commands.h"
#include "ai/ai_commands.h"
#include "app/app_info.h"
#include "app/catalogue.h"
#include "app/permissions/permissions.h"
#include "app/updates/updater.h"
#include "app/realtime_session_rows.h"
#include "core/logging/log.h"
#include "library/library_commands.h"
#include "listening/listening_commands.h"
#include "shell/command_params.h"
#include "shell/open_external.h"
#include "shell/settings/settings_store.h"
#include "shell/shell.h"
#include "windows/window_commands.h"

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

// Ends the process at once with status 0 through the app's one exit (its
// exit hooks run, log lines are flushed); the call is never answered and
// nothing is saved first.
[[noreturn]] void quit() { shell::exit_process_now(0); }

namespace handlers {
Result<Json> get_settings(shell::App& app) {
  auto read = settings::get_settings(app);
  if (!read) return error(read.error());
  return Json(settings::to_json(*read));
}
Result<void> save_settings(shell::App& app, settings::AppSettings record) { return settings::save_settings(app, record); }
Result<void> open_external(std::string url) { return shell::open_external(url); }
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

constexpr auto quit_commands() { return rows(command<"quit", Sync>(quit)); }

// The app's own groups, then one line per subsystem. The rows must agree
// with the catalogue (catalogue.h); the check below refuses to compile
// otherwise.
constinit const auto kTable = make_table_from(  //
    app_information_commands(),                 //
    settings_commands(),                        //
    quit_commands(),                            //
    library::library_commands(),                //
    account::account_commands(),                //
    ai::ai_commands(),                          //
    realtime::listening_commands(),             //
    app::realtime_session_commands(),           //
    windows::windows_commands(),                //
    permissions::permissions_commands(),        //
    updates::updates_commands());

static_assert(agrees_with_catalogue<decltype(kTable)>(), "a row's name or mode differs from the catalogue");

}  // namespace

const CommandTable& command_table() { return kTable; }

}  // namespace kiru::commands
