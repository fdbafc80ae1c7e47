#pragma once
// Standard Base64 (RFC 4648, "+/" alphabet, "=" padding).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::encoding {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// "data:{mime};base64,{the bytes in Base64}".
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes);
// Strict: canonical padding required; errors name the offending byte and offset.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kiru::encoding
