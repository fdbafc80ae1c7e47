#pragma once
// Turns a request to the application's own URL scheme into a response from
// the embedded asset table. Any path that names no file is answered with the
// entry page, so every route of the UI lands on the page frame; only a table
// without "/index.html" yields an error response.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets/embedded_assets.h"

namespace kiru::assets {

inline constexpr std::string_view kLogTarget = "app_lib";
inline constexpr std::string_view kAllowOriginHeader = "Access-Control-Allow-Origin";
inline constexpr std::string_view kIndexMissingText = "Asset `index.html` not found";

struct AssetRequest {
  std::string path;    // URL path, no query or fragment (the shell strips those)
  std::string origin;  // requesting window's origin, e.g. "app://localhost"
};

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

AssetResponse resolve_asset(const EmbeddedAssetTable& table, const AssetRequest& request);

// The content type served for a stored path, from its file extension
// (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is,
// and byte sequences that are not valid UTF-8 become U+FFFD (one per maximal
// ill-formed subsequence).
std::string percent_decode_lossy(std::string_view text);

}  // namespace kiru::assets
