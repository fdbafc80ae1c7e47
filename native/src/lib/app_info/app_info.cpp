/*
 * Returns the version, platform and architecture constants, and decides which addresses may go to
 * the system's opener.
 */
#include "lib/app_info/app_info.h"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

namespace kiru::app_info {

std::string get_version() { return std::string(kVersion); }
std::string get_platform() { return std::string(kPlatform); }

nlohmann::json get_app_info() {
  return nlohmann::json{{"version", kVersion}, {"platform", kPlatform}, {"arch", kArch}};
}

Result<void> check_external_address(std::string_view url) {
  // parse_uri demands a scheme, so bare paths and relative references fail here.
  auto parsed = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
  if (!parsed) return error(std::string(kInvalidAddress));
  const auto& u = *parsed;
  switch (u.scheme_id()) {
    case boost::urls::scheme::http:
    case boost::urls::scheme::https:
      // "http:foo" or "https://" name no site.
      if (!u.has_authority() || u.encoded_host().empty()) return error(std::string(kInvalidAddress));
      return {};
    default:
      // Boost.URL has no scheme id for mailto, so it is compared as text, ignoring case.
      if (boost::urls::grammar::ci_is_equal(u.scheme(), "mailto")) return {};
      return error(std::string(kRefusedAddress));
  }
}

}  // namespace kiru::app_info
