#pragma once
// Typed readers of command arguments. Each argument type W has an
// ArgType<W> with
//   using value_type = ...;                        // what the handler gets
//   static Result<value_type> read(const Json&);   // error: the inner text
// and read_argument<W> adds the rules of keys and payloads and the outer
// "invalid args" text. Built in:
//   std::string                text       "a string"
//   std::int64_t               int64      "i64"
//   Size (gives std::size_t)   size       "usize"
//   std::uint32_t              uint32     "u32"
//   std::uint64_t              uint64     "u64"
//   double                     float64    "f64"   (any JSON number)
//   bool                       bool       "a boolean"
//   std::vector<W>             list of W  "a sequence"
//   std::optional<W>           W?         the key left out or null gives none
//   Json                       any JSON value, unchecked
// Integer types take only whole JSON numbers: 30.0 and 1e2 are refused like
// 7.5. Records use read_record, named variants read_variant (see below).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands/errors.h"
#include "core/result.h"

namespace kiru::commands {

// The wire JSON of the shell: records keep their field order.
using Json = nlohmann::ordered_json;

// The arguments of one call: the JSON value a page sent, or a raw byte
// payload, which has no keys. Our pages always send a JSON object.
class Payload {
 public:
  static Payload json(const Json& value) noexcept { return Payload(&value); }
  static Payload bytes() noexcept { return Payload(nullptr); }

  bool is_bytes() const noexcept { return json_ == nullptr; }
  // The value under `key`; nullptr when absent or when the payload is not an object.
  const Json* find(std::string_view key) const noexcept {
    if (!json_ || !json_->is_object()) return nullptr;
    auto it = json_->find(key);
    return it == json_->end() ? nullptr : &*it;
  }

 private:
  explicit Payload(const Json* json) : json_(json) {}
  const Json* json_;
};

template <class W>
struct ArgType;

template <class W>
concept ArgumentType = requires(const Json& value) {
  typename ArgType<W>::value_type;
  { ArgType<W>::read(value) } -> std::same_as<Result<typename ArgType<W>::value_type>>;
};

template <class W>
using arg_value_t = typename ArgType<W>::value_type;

// The notation `size`: an unsigned 64-bit count, answered as std::size_t.
struct Size {};

namespace detail {

template <class T>
Result<T> read_integer(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return error(invalid_value(value, expected));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return error(invalid_value(value, expected));
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return error(invalid_value(value, expected));
    }
    return static_cast<T>(v);
  }
  return error(invalid_type(value, expected));
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <>
struct ArgType<std::string> {
  using value_type = std::string;
  static constexpr std::string_view expected = "a string";
  static Result<std::string> read(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, expected));
    return value.get_ref<const std::string&>();
  }
};

template <>
struct ArgType<std::int64_t> {
  using value_type = std::int64_t;
  static Result<std::int64_t> read(const Json& value) { return detail::read_integer<std::int64_t>(value, "i64"); }
};

template <>
struct ArgType<std::uint64_t> {
  using value_type = std::uint64_t;
  static Result<std::uint64_t> read(const Json& value) { return detail::read_integer<std::uint64_t>(value, "u64"); }
};

template <>
struct ArgType<Size> {
  using value_type = std::size_t;
  static Result<std::size_t> read(const Json& value) { return detail::read_integer<std::size_t>(value, "usize"); }
};

template <>
struct ArgType<std::uint32_t> {
  using value_type = std::uint32_t;
  static Result<std::uint32_t> read(const Json& value) { return detail::read_integer<std::uint32_t>(value, "u32"); }
};

template <>
struct ArgType<double> {
  using value_type = double;
  static Result<double> read(const Json& value) {
    if (!value.is_number()) return error(invalid_type(value, "f64"));
    return value.get<double>();
  }
};

template <>
struct ArgType<bool> {
  using value_type = bool;
  static Result<bool> read(const Json& value) {
    if (!value.is_boolean()) return error(invalid_type(value, "a boolean"));
    return value.get<bool>();
  }
};

template <>
struct ArgType<Json> {
  using value_type = Json;
  static Result<Json> read(const Json& value) { return value; }
};

template <ArgumentType W>
struct ArgType<std::vector<W>> {
  using value_type = std::vector<arg_value_t<W>>;
  static Result<value_type> read(const Json& value) {
    if (!value.is_array()) return error(invalid_type(value, "a sequence"));
    value_type out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto read = ArgType<W>::read(item);
      if (!read) return error(read.error());
      out.push_back(std::move(read).value());
    }
    return out;
  }
};

template <ArgumentType W>
struct ArgType<std::optional<W>> {
  using value_type = std::optional<arg_value_t<W>>;
  static Result<value_type> read(const Json& value) {
    if (value.is_null()) return value_type{};
    auto read = ArgType<W>::read(value);
    if (!read) return error(read.error());
    return value_type(std::move(read).value());
  }
};

// Reads argument `key` of `command`; an error is the whole text the page
// receives. A raw byte payload fails; a required key that is absent (or a
// payload that is not an object) fails; an optional one gives none.
template <ArgumentType W>
Result<arg_value_t<W>> read_argument(std::string_view command, std::string_view key, const Payload& payload) {
  if (payload.is_bytes()) return error(invalid_args(key, command, bytes_payload(command, key)));
  const Json* value = payload.find(key);
  if (!value) {
    if constexpr (detail::is_optional<W>::value) return arg_value_t<W>{};
    else return error(invalid_args(key, command, missing_required_key(command, key)));
  }
  auto read = ArgType<W>::read(*value);
  if (!read) return error(invalid_args(key, command, read.error()));
  return read;
}

// ---- Records ----------------------------------------------------------------
// A record is an object with the record's keys; other keys are ignored and an
// optional member may be absent. For example:
//
//   template <> struct ArgType<ChatMessage> {
//     using value_type = ChatMessage;
//     static Result<ChatMessage> read(const Json& value) {
//       return read_record<ChatMessage>(value, "struct ChatMessage",
//                                       field("role", &ChatMessage::role),
//                                       field("content", &ChatMessage::content));
//     }
//   };
//
// field<W>(key, member) reads the member as the argument type W (for example
// field<Size>(...)); by default W is the member's own type.

template <class W, class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class W = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member) {
  using Wire = std::conditional_t<std::is_void_v<W>, M, W>;
  static_assert(std::is_same_v<arg_value_t<Wire>, M>, "the field's argument type does not give the member's type");
  return Field<Wire, T, M>{key, member};
}

template <class T, class... W, class... M>
Result<T> read_record(const Json& value, std::string_view expected, const Field<W, T, M>&... fields) {
  if (!value.is_object()) return error(invalid_type(value, expected));
  T out{};
  std::optional<std::string> failure;
  auto read_field = [&]<class FW, class FM>(const Field<FW, T, FM>& f) {
    auto it = value.find(f.key);
    if (it == value.end()) {
      if constexpr (detail::is_optional<FW>::value) return true;
      failure = missing_field(f.key);
      return false;
    }
    auto read = ArgType<FW>::read(*it);
    if (!read) {
      failure = read.error();
      return false;
    }
    out.*(f.member) = std::move(read).value();
    return true;
  };
  (read_field(fields) && ...);
  if (failure) return error(std::move(*failure));
  return out;
}

// ---- Named variants -----------------------------------------------------------
// A string that must be one of a fixed set of names.

// "one of `context`, `input`, `listen`" (a single name: "`context`").
std::string expected_one_of(const std::string_view* names, std::size_t count);
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);

template <class E, std::size_t N>
Result<E> read_variant(const Json& value, std::string_view expected,
                       const std::array<std::pair<std::string_view, E>, N>& variants) {
  if (!value.is_string()) return error(invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [name, e] : variants)
    if (name == text) return e;
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = variants[i].first;
  return error(unknown_variant(text, names.data(), N));
}

}  // namespace kiru::commands
