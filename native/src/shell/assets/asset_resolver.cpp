/*
 * Answers a request by trying a fixed chain of table keys until one yields bytes. The request path
 * is trimmed, percent-decoded and then looked up as given, with ".html" added, as a folder's index
 * page, and last as the entry page. Each try goes through key_for for the key, lookup_asset for
 * the decoded bytes and found for the response, so the content type follows the key that matched,
 * not the path requested. Nothing is kept between calls.
 */
#include "shell/assets/asset_resolver.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/encoding/percent.h"
#include "core/encoding/utf8.h"
#include "core/logging/log.h"

namespace kiru::assets {
namespace {

constexpr std::string_view kIndexPath = "index.html";

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions are written in lower case because content_type_for folds only the requested side. The
// array size must equal the number of rows: a spare element would have an empty extension and
// match a name ending in a point, such as "notes.".
constexpr std::array<ExtensionType, 25> kContentTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
}};

constexpr std::string_view kDefaultContentType = "application/octet-stream";

// A request path becomes a table key by gaining a leading "/"; one that still
// starts with "/" after the resolver's own stripping is used as it is.
std::string key_for(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string key;
  key.reserve(path.size() + 1);
  key.push_back('/');
  key.append(path);
  return key;
}

AssetResponse found(std::string_view key, std::vector<std::uint8_t> bytes, const AssetRequest& request) {
  AssetResponse response;
  response.status = 200;
  response.content_type = std::string(content_type_for(key));
  response.headers.emplace_back(std::string(kAllowOriginHeader), request.origin);
  response.body = std::move(bytes);
  return response;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last segment is searched for a point, so "/v1.2/readme" has no extension and gets the
  // default type.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading point marks a hidden file (".DS_Store"), not an extension.
  if (dot == std::string_view::npos || dot == 0) return kDefaultContentType;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& known : kContentTypes) {
    if (known.extension.size() == extension.size() &&
        std::equal(extension.begin(), extension.end(), known.extension.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return known.content_type;
    }
  }
  return kDefaultContentType;
}

std::string percent_decode_lossy(std::string_view text) {
  return encoding::utf8_lossy(encoding::percent_decode(text));
}

AssetResponse resolve_asset(const EmbeddedAssetTable& table, const AssetRequest& request) {
  std::string_view raw = request.path;
  // One trailing slash goes before decoding, so an encoded "%2F" at the end stays part of the
  // name. "/" becomes empty here and takes the entry page below; "/docs/" ends up as "docs" and
  // can still reach "/docs/index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);

  std::string path = percent_decode_lossy(raw);
  if (path.empty()) {
    path = std::string(kIndexPath);
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const auto attempt = [&](std::string_view candidate) -> std::optional<AssetResponse> {
    const std::string key = key_for(candidate);
    // An asset whose stream fails to decode comes back empty just like a missing one, so the chain
    // moves on to the next candidate.
    auto bytes = lookup_asset(table, key);
    if (!bytes) return std::nullopt;
    return found(key, std::move(*bytes), request);
  };

  if (auto response = attempt(path)) return std::move(*response);

  const auto logger = kiru::log::target(kLogTarget);
  const std::string as_html = path + ".html";
  logger->debug("Asset `{}` not found; fallback to {}", path, as_html);
  if (auto response = attempt(as_html)) return std::move(*response);

  const std::string as_folder = path + "/index.html";
  logger->debug("Asset `{}` not found; fallback to {}", path, as_folder);
  if (auto response = attempt(as_folder)) return std::move(*response);

  logger->debug("Asset `{}` not found; fallback to index.html", path);
  if (auto response = attempt(kIndexPath)) return std::move(*response);

  // Reached when "/index.html" is absent or its stored stream cannot be decoded.
  AssetResponse error;
  error.status = 500;
  error.content_type = "text/plain";
  error.body.assign(kIndexMissingText.begin(), kIndexMissingText.end());
  return error;
}

}  // namespace kiru::assets
