#pragma once
// Opening an address outside the application with the system's opener.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::shell {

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

// The program's path: a name with a "/" as given, else the first executable
// regular file of that name in an absolute PATH entry. Fails with the
// system's text (no such file, permission denied).
Result<std::string> find_program(const std::filesystem::path& program);

// Starts argv[0] (found as find_program does) with the whole vector as its
// arguments, detached as open_external starts the opener; no shell sees them.
Result<void> start_detached(const std::vector<std::string>& argv);

}  // namespace kiru::shell
