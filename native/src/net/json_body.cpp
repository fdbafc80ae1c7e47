/*
 * Parses without exceptions, so malformed or empty input yields a discarded value, answered with a
 * fixed error.
 */
#include "net/json_body.h"

#include <string>

namespace kiru::backend {

Result<Json> decode_json_body(std::string_view body) {
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return error(std::string(kReplyNotJson));
  return parsed;
}

}  // namespace kiru::backend
