#pragma once
// The release manifest at the update endpoint:
//   {"version": "1.3.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// Only a version above the running one is an update.

#include <optional>
#include <string>
#include <string_view>

#include "app/updates/version_order.h"
#include "core/result.h"

namespace kiru::updates {

inline constexpr std::string_view kBadManifest = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kPlatformMissing = "the platform `{}` was not found in the response `platforms` object";
inline constexpr std::string_view kInsecureArchive = "The update archive's address must use https";

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the signature file
};

struct ManifestRules {
  std::string platform;  // "linux-" + architecture
  Version current;
  // http archive addresses on the loopback interface pass too (development
  // builds' local update servers); anything else must be https.
  bool loopback_http = false;
};

// Ok(none) when the manifest names no newer version.
Result<std::optional<Update>> read_manifest(std::string_view body, const ManifestRules& rules);

// https, or http to 127.0.0.0/8, [::1] or localhost when `loopback_http`.
bool address_allowed(std::string_view url, bool loopback_http);

}  // namespace kiru::updates
