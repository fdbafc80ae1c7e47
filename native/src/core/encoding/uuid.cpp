/*
 * Fills sixteen random bytes, overwrites the six bits that mark version and variant, and writes
 * the result as hex digits and hyphens.
 */
#include "core/encoding/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace kiru::encoding {

Result<std::string> new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes reports success as 1 alone, so zero and negative results both fail.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return error(std::string("random bytes unavailable: ") + text.data());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits for each byte make 32, and the four hyphens bring it to 36.
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace kiru::encoding
