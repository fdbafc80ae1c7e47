#pragma once
// Changing the task-bar (Dock) appearance from the settings view: a picture
// file made into the icon, the visibility, and both stored beside the
// settings with the previous appearance put back when the change fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/result.h"
#include "windows/dock_preferences/dock_preferences.h"

namespace kiru::dock_preferences {

inline constexpr std::size_t kMaxIconFileBytes = 4u * 1024 * 1024;
inline constexpr std::uint32_t kIconSide = 512;
inline constexpr std::uint32_t kMaxIconSourceSide = 4096;
inline constexpr std::size_t kMaxIconDecoderMemory = 80u * 1024 * 1024;
inline constexpr std::string_view kIconTooLarge = "Icon must be at most 4 MB";
inline constexpr std::string_view kNotPngOrJpeg = "Choose a PNG or JPEG image";
inline constexpr std::string_view kChannelClosed = "channel closed";
inline constexpr std::string_view kEventLoopGone = "event loop is gone";

// The new side lengths of a picture fitted within 512 x 512, keeping its
// aspect ratio (small pictures are enlarged); each side at least 1.
struct IconSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const IconSize&, const IconSize&) = default;
};
IconSize fit_icon_size(std::uint32_t width, std::uint32_t height);

// Blocking: the file (PNG or JPEG by its leading bytes, at most 4 MiB) as a
// fitted PNG in padded Base64.
Result<std::string> load_dock_icon(const std::filesystem::path& path);

struct DockChange {
  std::optional<std::string> icon_png;  // a new icon, already loaded
  std::optional<bool> visible;
  bool reset_icon = false;  // wins over a new icon
};

// Main thread: applies and stores the change; on a failure the previous
// appearance is applied again (and put back in the store when the save
// failed). Answers the new record.
Result<DockPreferences> apply_dock_appearance(shell::App& app, const DockChange& change);

Result<Json> get_dock_preferences(shell::App& app);
// The icon file is read on the blocking pool; the change runs on the main
// thread while the task waits without holding a thread.
boost::asio::awaitable<Result<Json>> update_dock_preferences(shell::App& app, std::optional<bool> visible,
                                                             std::optional<std::string> icon_path,
                                                             std::optional<bool> reset_icon,
                                                             boost::asio::any_io_executor pool);

}  // namespace kiru::dock_preferences
