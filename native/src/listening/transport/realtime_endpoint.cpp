/*
 * Turns an origin string into the parts a connection needs. endpoint_for_origin strips the scheme,
 * splits host from port, refuses plain ws unless the host is loopback, and returns an error text
 * for what it can't accept. Without an origin the default endpoint keeps the struct's port and
 * path; the override is read from the environment only when the build allows it.
 */
#include "listening/transport/realtime_endpoint.h"

#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "core/config/app_configuration.h"
#include "listening/transport/realtime_build_config.h"

namespace kiru::realtime {
namespace {

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string bare(host);
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  // Only a literal address can pass here; a name other than localhost fails to parse and counts as
  // not loopback, with no lookup.
  const auto address = boost::asio::ip::make_address(bare, ec);
  return !ec && address.is_loopback();
}

}  // namespace

RealtimeEndpoint default_realtime_endpoint() { return RealtimeEndpoint{true, std::string(build::kRealtimeHost)}; }

Result<RealtimeEndpoint> endpoint_for_origin(std::string_view origin) {
  RealtimeEndpoint endpoint;
  std::string_view rest;
  if (origin.starts_with("wss://")) {
    rest = origin.substr(6);
  } else if (origin.starts_with("ws://")) {
    endpoint.tls = false;
    endpoint.port = "80";
    rest = origin.substr(5);
  } else {
    return error("the realtime origin must begin with ws:// or wss://");
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return error("the realtime origin is not an origin");
  std::string_view host = rest;
  const auto bracket = rest.rfind(']');
  const auto colon = rest.rfind(':');
  // A colon inside brackets belongs to an IPv6 address. In "[::1]:8443" the last colon (index 5)
  // lies behind the bracket (index 4) and splits off the port; in "[::1]" it doesn't, and the
  // default port stays.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = rest.substr(0, colon);
    const auto port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return error("the realtime origin's port is not a number");
    endpoint.port = std::string(port);
  }
  if (host.empty()) return error("the realtime origin has no host");
  if (!endpoint.tls && !is_loopback(host)) return error("plain ws is only allowed to a loopback address");
  endpoint.host = std::string(host);
  if (endpoint.host.front() == '[') endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
  return endpoint;
}

std::optional<std::string> realtime_origin_override() {
  if (!config::dev_overrides_enabled()) return std::nullopt;
  const char* value = std::getenv(std::string(kRealtimeUrlVariable).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace kiru::realtime
