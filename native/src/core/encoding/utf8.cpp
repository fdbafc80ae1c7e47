#include "core/encoding/utf8.h"

namespace kiru::encoding {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at `at`, or the fault there.
struct Step {
  std::size_t length = 0;                // > 0: a valid character
  std::optional<std::size_t> bad;        // invalid sequence of that many bytes
  bool incomplete = false;               // cut off by the end of the input
};

Step step_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {1, std::nullopt, false};
  std::size_t width = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (at + k >= s.size()) return {0, std::nullopt, true};
    const unsigned char b = byte(at + k);
    const bool ok = k == 1 ? (b >= low && b <= high) : continuation(b);
    if (!ok) return {0, k, false};
  }
  return {width, std::nullopt, false};
}

}  // namespace

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (step.length) {
      at += step.length;
      continue;
    }
    return Utf8Fault{at, step.incomplete ? std::nullopt : step.bad};
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
  if (fault.error_length)
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_length) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (step.length) {
      out.append(bytes.substr(at, step.length));
      at += step.length;
    } else {
      out.append(kReplacement);
      at = step.incomplete ? bytes.size() : at + *step.bad;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && continuation(static_cast<unsigned char>(text[at]))) ++at;
  }
  return text.substr(0, at);
}

}  // namespace kiru::encoding
