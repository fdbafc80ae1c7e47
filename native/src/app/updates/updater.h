#pragma once
// The self-updater: the manifest, the download as an event-driven stream of
// the backend client (no thread held while bytes arrive), the signature
// check and the installation, and the two commands that use them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Commands.
boost::asio::awaitable<Result<Json>> check_for_update(UpdaterOptions options);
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
  return commands::rows(command<"check_for_update", Async>(check_for_update, updater_options()),
                        command<"install_update", Async>(install_update, updater_options(), commands::app_events(),
                                                         commands::blocking_pool()));
}

}  // namespace kiru::updates
