#pragma once
// The self-updater: the manifest, the download as an event-driven stream of
// the backend client (no thread held while bytes arrive), the signature
// check and the installation, and the two commands that use them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/updates/manifest.h"
#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "core/json.h"
#include "core/result.h"
#include "core/state/state_registry.h"
#include "shell/command_params.h"

namespace kiru::updates {

inline constexpr std::string_view kNoUpdate = "No update available";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: {} {}";
inline constexpr std::string_view kInsecureEndpoint = "The update endpoint must use https";
inline constexpr std::string_view kProgressEvent = "update:progress";
inline constexpr std::string_view kReadyEvent = "update:ready";
inline constexpr std::chrono::milliseconds kManifestLimit{30'000};
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// The most an update archive may weigh: a server sending more (or saying it
// will) is refused before it fills the disk.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;
inline constexpr std::string_view kArchiveTooLarge = "The update archive is larger than {} bytes";

struct UpdaterOptions {
  std::string endpoint;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string current_version;
  std::string platform;  // "linux-" + architecture
  bool loopback_http = false;
  // The folder to replace: the executable's.
  std::filesystem::path app_dir;
  // Where the archive is written; none: inside the staging folder.
  std::optional<std::filesystem::path> download_file;
  std::chrono::milliseconds manifest_limit = kManifestLimit;
  std::uint64_t archive_limit = kMaxArchiveBytes;
  // After a successful installation; none: nothing (the command answers null).
  std::function<void()> restart;
};

// The build settings, and in development builds the KIRU_UPDATER_*_DEV
// variables (which also let http reach the loopback interface).
UpdaterOptions configured_options();

// The percent of "update:progress": 0 without a total or with a total of 0,
// else downloaded / total * 100 capped at 100, truncated.
std::uint32_t progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// A Content-Length that is a plain decimal number; none otherwise.
std::optional<std::uint64_t> decimal_length(std::string_view text);

// The manifest's newer version for this platform, or none.
boost::asio::awaitable<Result<std::optional<Update>>> check(const UpdaterOptions& options);

// Downloads the archive into `file`, sending "update:progress" per piece and
// "update:ready" once every byte has arrived; more than `limit` bytes (sent or
// announced) is refused.
boost::asio::awaitable<Result<void>> download(const Update& update, const std::filesystem::path& file,
                                              const commands::EventEmitter& events,
                                              std::uint64_t limit = kMaxArchiveBytes);

// The manifest check started with the app, so the update step's check does
// not wait for the network: the first check_for_update that comes within
// `fresh_for` of its start takes its result, awaiting it while in flight.
// Every other check asks again, as does any after a failed early check.
class EarlyCheck {
 public:
  using Found = Result<std::optional<Update>>;
  // Called once, from any thread: the early result, or none to ask again.
  using Resume = std::function<void(std::optional<Found>)>;

  explicit EarlyCheck(std::chrono::milliseconds fresh_for);

  // The early result for the first call within the window; none otherwise.
  boost::asio::awaitable<std::optional<Found>> take();
  void take(Resume resume);
  // The check's end: a failure (or none, the check gone unfinished) is
  // never handed on.
  void settle(std::optional<Found> found);

 private:
  std::mutex mutex_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  const std::chrono::milliseconds fresh_for_;
  bool taken_ = false;
  bool settled_ = false;
  std::optional<Found> found_;  // once settled, a success not yet taken
  Resume waiter_;               // the taker, while the check runs
};

// A minute: the returning user's update step asks within a second or two of
// the start, a slow start on a busy machine within a few more. A release
// published meanwhile is seen at most this late by that check, or by a
// press of the settings' check button, and then by the next check.
inline constexpr std::chrono::milliseconds kEarlyCheckFreshFor{60'000};

// Starts check(options) on `executor` and registers it in `state`, unless
// one is registered already.
void start_early_check(StateRegistry& state, const boost::asio::any_io_executor& executor, UpdaterOptions options,
                       std::chrono::milliseconds fresh_for = kEarlyCheckFreshFor);
// The app's: its updater options, on its runtime.
void start_early_check(shell::App& app);

// The registered early check; none without one.
struct EarlyCheckParam {
  using value_type = std::shared_ptr<EarlyCheck>;
  Result<value_type> read(const commands::Call& call) const {
    return call.host.state ? call.host.state->get<EarlyCheck>() : nullptr;
  }
};
constexpr EarlyCheckParam early_check() { return {}; }

// Commands.
boost::asio::awaitable<Result<Json>> check_for_update(UpdaterOptions options, std::shared_ptr<EarlyCheck> early);
boost::asio::awaitable<Result<void>> install_update(UpdaterOptions options, commands::EventEmitter events,
                                                    boost::asio::any_io_executor pool);

// The options a host registers (tests), else configured_options() with the
// running app's folder and restart.
struct UpdaterOptionsParam {
  using value_type = UpdaterOptions;
  Result<UpdaterOptions> read(const commands::Call& call) const;
};
constexpr UpdaterOptionsParam updater_options() { return {}; }

constexpr auto updates_commands() {
  using commands::command;
  using enum commands::Mode;
  return commands::rows(command<"check_for_update", Async>(check_for_update, updater_options(), early_check()),
                        command<"install_update", Async>(install_update, updater_options(), commands::app_events(),
                                                         commands::blocking_pool()));
}

}  // namespace kiru::updates
