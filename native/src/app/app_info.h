#pragma once
// What the program runs on, fixed when it is built.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config/app_configuration.h"
#include "core/result.h"

namespace kiru::app_info {

inline constexpr std::string_view kVersion = config::kVersion;

#if defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kPlatform = "linux";
#elif defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kPlatform = "freebsd";
#else
#error "unknown target operating system"
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kArch = "riscv64";
#else
#error "unknown target architecture"
#endif

// Commands `get_version`, `get_platform`, `get_app_info`: constants, they
// cannot fail. The record is {"arch","platform","version"}: nlohmann::json
// keeps the keys ascending, and dump() writes it compact.
std::string get_version();
std::string get_platform();
nlohmann::json get_app_info();

}  // namespace kiru::app_info
