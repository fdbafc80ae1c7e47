#pragma once
// Writing a JSON text straight from records, for answers too large to build
// as a document first (whole lists of notes or conversations). The bytes are
// those answer_text gives for the same document: compact, keys in the order
// they are written, each invalid UTF-8 sequence in a string replaced by
// U+FFFD (its maximal invalid subpart, as utf8_lossy does).
//
//   JsonTextWriter out;
//   out.begin_object().field("id", note.id).field("duration", note.duration).end_object();
//   std::string text = std::move(out).take();
//
// Commas are placed by the writer; the caller keeps objects and arrays
// balanced and writes a key before every value inside an object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiru {

// Appends `text` as a JSON string (quotes included), escaped as the writer
// escapes strings.
void append_json_string(std::string& out, std::string_view text);

class JsonTextWriter {
 public:
  JsonTextWriter& begin_object();
  JsonTextWriter& end_object();
  JsonTextWriter& begin_array();
  JsonTextWriter& end_array();
  JsonTextWriter& key(std::string_view name);

  JsonTextWriter& string(std::string_view text);
  JsonTextWriter& integer(std::int64_t value);
  JsonTextWriter& unsigned_integer(std::uint64_t value);
  // Written as answer_text writes the same double (shortest form that reads
  // back the same; null when not finite).
  JsonTextWriter& number(double value);
  JsonTextWriter& boolean(bool value);
  JsonTextWriter& null();
  // A value already written as JSON text by this writer or answer_text,
  // copied as it is.
  JsonTextWriter& raw(std::string_view json);

  // A key and its value; an empty optional writes null.
  JsonTextWriter& field(std::string_view name, std::string_view text) { return key(name).string(text); }
  JsonTextWriter& field(std::string_view name, const std::string& text) { return key(name).string(text); }
  JsonTextWriter& field(std::string_view name, const char* text) { return key(name).string(text); }
  JsonTextWriter& field(std::string_view name, std::int64_t value) { return key(name).integer(value); }
  JsonTextWriter& field(std::string_view name, bool value) { return key(name).boolean(value); }
  JsonTextWriter& field(std::string_view name, const std::optional<std::string>& text) {
    key(name);
    return text ? string(*text) : null();
  }
  JsonTextWriter& field(std::string_view name, const std::optional<std::int64_t>& value) {
    key(name);
    return value ? integer(*value) : null();
  }

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::size_t size() const { return out_.size(); }
  std::string take() && { return std::move(out_); }

 private:
  // The comma before a value or key that is not the first of its container.
  void separate();

  std::string out_;
  bool first_ = true;       // nothing written yet in the open container
  bool after_key_ = false;  // the next value is a key's
};

}  // namespace kiru
