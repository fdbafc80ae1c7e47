#pragma once
// Reading a reply body as JSON. A parser's message can quote part of the
// body, and a reply may carry a token, so a body that is not JSON says only
// that, never why.

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kiru::backend {

inline constexpr std::string_view kReplyNotJson = "error decoding response body: the reply is not JSON";

// The body as JSON (keys in the reply's order), or kReplyNotJson.
Result<Json> decode_json_body(std::string_view body);

}  // namespace kiru::backend
