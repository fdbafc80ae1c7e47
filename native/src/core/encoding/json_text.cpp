/*
 * Builds JSON text by appending to one string. Each value or key first passes through separate(),
 * which uses two flags to decide whether a comma is due, so no stack of open containers is needed.
 * String content goes through escape_into, which copies plain runs whole and then handles the byte
 * that ended the run.
 */
#include "core/encoding/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/encoding/utf8.h"
#include "core/json.h"

namespace kiru {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are: printable ASCII other than the quote and the
// backslash.
bool plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// Whether any of the eight bytes in `word` is not plain: below 0x20, from
// 0x80 up, a quote or a backslash. Long answers are mostly plain, so runs are
// scanned a word at a time.
bool word_has_special(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The high bit is left where a byte is zero, or where a borrow from a lower byte reaches it.
  // Only a real hit can start a borrow, so the yes-or-no answer stays exact.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  // XOR turns a byte equal to the quote or the backslash into zero, the case has_zero finds.
  return ((word & kHigh) | below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// The end of the run of plain bytes starting at `at`.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
  // A word with a special byte ends this loop; the byte loop below then finds its exact place, and
  // also covers a tail under eight bytes.
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    // memcpy lets the word be read at any alignment.
    std::memcpy(&word, text.data() + at, sizeof word);
    if (word_has_special(word)) break;
    at += 8;
  }
  while (at < text.size() && plain(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

void escape_into(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = plain_run_end(text, at);
    out.append(text.data() + at, run - at);
    at = run;
    if (at == text.size()) break;
    const auto b = static_cast<unsigned char>(text[at]);
    if (b >= 0x80) {
      const encoding::Utf8Sequence sequence = encoding::utf8_sequence(text.substr(at));
      if (sequence.valid) out.append(text.data() + at, sequence.length);
      else out.append(kReplacement);
      // The length is at least 1 even for an invalid sequence, so the loop keeps advancing.
      at += sequence.length;
      continue;
    }
    switch (b) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    ++at;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  escape_into(out, text);
  out.push_back('"');
}

void JsonTextWriter::separate() {
  // A value after its key needs no comma, since key() already placed the one due before the name.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_.push_back(',');
  first_ = false;
}

JsonTextWriter& JsonTextWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_ = true;
  return *this;
}
JsonTextWriter& JsonTextWriter::end_object() {
  out_.push_back('}');
  // The closed container counts as an item of its parent, so the next sibling gets a comma, as
  // after [1] in {"a":[1],"b":2}.
  first_ = false;
  return *this;
}
JsonTextWriter& JsonTextWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_ = true;
  return *this;
}
JsonTextWriter& JsonTextWriter::end_array() {
  out_.push_back(']');
  first_ = false;
  return *this;
}

JsonTextWriter& JsonTextWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  escape_into(out_, name);
  out_.append("\":");
  after_key_ = true;
  return *this;
}

JsonTextWriter& JsonTextWriter::string(std::string_view text) {
  separate();
  out_.push_back('"');
  escape_into(out_, text);
  out_.push_back('"');
  return *this;
}
JsonTextWriter& JsonTextWriter::integer(std::int64_t value) {
  separate();
  // Twenty characters cover the whole range, sign included, so to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return *this;
}
JsonTextWriter& JsonTextWriter::unsigned_integer(std::uint64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return *this;
}
JsonTextWriter& JsonTextWriter::number(double value) {
  // The document's own number writer, so the digits never differ from it.
  separate();
  out_.append(Json(value).dump());
  return *this;
}
JsonTextWriter& JsonTextWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}
JsonTextWriter& JsonTextWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  return *this;
}
JsonTextWriter& JsonTextWriter::null() {
  separate();
  out_.append("null");
  return *this;
}

}  // namespace kiru
