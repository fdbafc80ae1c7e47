#pragma once
// What the program runs on, fixed when it is built, and opening an address
// outside the application with the system's opener.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/config/app_configuration.h"
#include "lib/result.h"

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

// The system's default opener of addresses.
#if defined(__APPLE__)
inline constexpr std::string_view kSystemOpener = "/usr/bin/open";
#else
inline constexpr std::string_view kSystemOpener = "xdg-open";  // looked up on PATH
#endif

// Only these schemes reach the opener: anything else (file:, javascript:,
// custom schemes, bare paths, option-like text) could run or reveal local things.
inline constexpr std::string_view kRefusedAddress = "open_external only opens http, https and mailto addresses";
inline constexpr std::string_view kInvalidAddress = "open_external: the text is not a valid address";

// Commands `get_version`, `get_platform`, `get_app_info`: constants, they
// cannot fail. The record is {"arch","platform","version"}: nlohmann::json
// keeps the keys ascending, and dump() writes it compact.
std::string get_version();
std::string get_platform();
nlohmann::json get_app_info();

struct OpenerOptions {
  // A name without "/" is looked up on PATH.
  std::filesystem::path program{std::string(kSystemOpener)};
};

// Ok when the address may be handed to the opener: it parses as an absolute
// URI whose scheme (any case) is http or https with a host, or mailto.
Result<void> check_external_address(std::string_view url);

// Command `open_external`: checks the address, then starts the opener with
// the address unchanged as its one argument, detached (no child of ours, its
// own session, standard streams on /dev/null) and without waiting for it.
// Fails with the refusal texts above, or with the system's error text when
// the opener cannot be started.
Result<void> open_external(const std::string& url, const OpenerOptions& options = {});

}  // namespace kiru::app_info
