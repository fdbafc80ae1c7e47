/*
 * Reads UTF-8 one sequence at a time and builds fault reporting and lossy conversion on that
 * reading. The decoder copies valid stretches unchanged and puts U+FFFD where a sequence is
 * invalid. A sequence cut off at the end of a piece waits in pending_ until a later decode call
 * completes or breaks it, so finish must follow the last piece.
 */
#include "core/encoding/utf8.h"

#include <algorithm>
#include <cstring>

namespace kiru::encoding {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Sequence utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {1, true, false, first};
  std::size_t width = 0;
  char32_t code_point = 0;
  // The first continuation byte's range excludes overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    code_point = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    code_point = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    code_point = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }
  // Each step adds six bits: E2 82 AC starts from 2, then gives 0x82 and 0x20AC, the euro sign.
  for (std::size_t k = 1; k < width; ++k) {
    if (k >= s.size()) return {k, false, true};
    const unsigned char b = byte(k);
    const bool ok = k == 1 ? (b >= low && b <= high) : continuation(b);
    // The length leaves out the byte that failed, so the caller reads it again as a new start: E2
    // 82 41 is invalid for 2 bytes and the "A" survives.
    if (!ok) return {k, false, false};
    code_point = (code_point << 6) | (b & 0x3F);
  }
  return {width, true, false, code_point};
}

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence(bytes.substr(at));
    if (!sequence.valid)
      return Utf8Fault{at, sequence.cut_off ? std::nullopt : std::optional<std::size_t>(sequence.length)};
    at += sequence.length;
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
  std::string out;
  out.reserve(bytes.size());
  Utf8Decoder decoder;
  decoder.decode(bytes, out);
  decoder.finish(out);
  return out;
}

std::size_t Utf8Decoder::decode_run(std::string_view bytes, std::string& out) {
  std::size_t at = 0;
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence(bytes.substr(at));
    if (sequence.valid) {
      at += sequence.length;
      continue;
    }
    // Flushes the valid bytes before the fault, also ahead of the early return, since the caller
    // keeps only what starts at `at`.
    out.append(bytes.substr(run, at - run));
    // Valid so far, cut by the end of the piece: wait for the rest.
    if (sequence.cut_off) return at;
    out.append(kReplacement);
    at += sequence.length;
    run = at;
  }
  out.append(bytes.substr(run));
  return bytes.size();
}

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  if (pending_size_ != 0) {
    // Complete the sequence left over from the previous piece first.
    char joined[4];
    // At most three bytes are pending, so there is room for at least one more, and four hold the
    // longest sequence.
    const std::size_t take = std::min(bytes.size(), sizeof joined - pending_size_);
    std::memcpy(joined, pending_, pending_size_);
    std::memcpy(joined + pending_size_, bytes.data(), take);
    const Utf8Sequence sequence = utf8_sequence(std::string_view(joined, pending_size_ + take));
    if (sequence.cut_off) {
      // Still unfinished (a tiny piece): keep waiting.
      std::memcpy(pending_, joined, pending_size_ + take);
      // A cut-off sequence is shorter than four bytes, so `take` covered the whole piece and no
      // input is dropped.
      pending_size_ += take;
      return;
    }
    out.append(sequence.valid ? std::string_view(joined, sequence.length) : kReplacement);
    // Skips only bytes taken from this piece. With E2 82 pending and AC 21 arriving, length 3 uses
    // one byte and decode_run reads the 21; if 21 arrives alone, length 2 uses none.
    const std::size_t used = sequence.length > pending_size_ ? sequence.length - pending_size_ : 0;
    pending_size_ = 0;
    bytes.remove_prefix(used);
  }
  const std::size_t used = decode_run(bytes, out);
  pending_size_ = bytes.size() - used;
  std::memcpy(pending_, bytes.data() + used, pending_size_);
}

void Utf8Decoder::finish(std::string& out) {
  // The pending bytes are the start of a single sequence, so they give one U+FFFD however many
  // they are.
  if (pending_size_ != 0) out.append(kReplacement);
  pending_size_ = 0;
}

}  // namespace kiru::encoding
