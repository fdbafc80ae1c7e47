#pragma once
// Native log: every module logs under its target ("app_lib",
// "app_lib::dock_preferences", ...). Lines look like
// "[2025-03-14][09:26:53][app_lib::shortcuts][WARN] message", in UTC.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kiru::log {

inline constexpr std::size_t kMaxFileBytes = 1'000'000;
inline constexpr std::size_t kKeptFiles = 3;
inline constexpr std::string_view kDefaultTarget = "app_lib";
// Lines of this level and above are on disk when the call returns; the others
// within kFlushInterval.
inline constexpr spdlog::level::level_enum kFlushAtOnce = spdlog::level::warn;
inline constexpr std::chrono::seconds kFlushInterval{1};

struct Options {
  spdlog::level::level_enum level = spdlog::level::info;
  bool to_stdout = true;
  // When set, lines also go to a rotating file in this folder.
  std::optional<std::filesystem::path> folder;
  std::string file_name = "kiru.log";
};

// Sets the outputs and the level of every target, present and future.
void init(const Options& options);

// The logger of one target; created on first use with the shared outputs.
std::shared_ptr<spdlog::logger> target(std::string_view name = kDefaultTarget);

// Writes out every line logged so far, to every output. Every way the
// process ends calls it last.
void flush();

}  // namespace kiru::log
