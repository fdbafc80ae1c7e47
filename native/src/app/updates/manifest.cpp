/*
 * Decides whether a release manifest offers something newer and whether an address may be
 * contacted. read_manifest works through the body in stages: the version first, then the entry for
 * the running platform, then the archive address, which has to pass address_allowed. The outcome
 * is an Update, an empty success when nothing is newer, or an error text.
 */
#include "app/updates/manifest.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kiru::updates {

bool address_allowed(std::string_view url, bool loopback_http) {
  auto parsed = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  if (parsed->scheme_id() == boost::urls::scheme::https) return true;
  if (parsed->scheme_id() != boost::urls::scheme::http || !loopback_http) return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      return parsed->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return parsed->host_ipv6_address().is_loopback();
    default:
      return parsed->host() == "localhost";
  }
}

Result<std::optional<Update>> read_manifest(std::string_view body, const ManifestRules& rules) {
  // With the last argument false, malformed JSON gives a discarded value instead of an exception.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return error(std::string(kBadManifest));
  const auto version_field = json.find("version");
  if (version_field == json.end() || !version_field->is_string()) return error(std::string(kBadManifest));
  const auto text = version_field->get<std::string>();
  const auto version = Version::parse(text);
  if (!version) return error(std::string(kBadManifest));
  // An equal or older version ends here, before "platforms" is looked at, so such a manifest
  // counts as no update even when it lacks this platform.
  if (compare(*version, rules.current) != std::strong_ordering::greater) return std::optional<Update>{};

  Update update;
  update.version = text;
  // Notes of another type are treated as absent, not as an error.
  if (auto notes = json.find("notes"); notes != json.end() && notes->is_string()) update.notes = notes->get<std::string>();
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return error(std::string(kBadManifest));
  const auto entry = platforms->find(rules.platform);
  if (entry == platforms->end()) return error(fmt::format(fmt::runtime(kPlatformMissing), rules.platform));
  if (!entry->is_object()) return error(std::string(kBadManifest));
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return error(std::string(kBadManifest));
  update.url = url->get<std::string>();
  update.signature = signature->get<std::string>();
  if (!address_allowed(update.url, rules.loopback_http)) return error(std::string(kInsecureArchive));
  return std::optional<Update>(std::move(update));
}

}  // namespace kiru::updates
