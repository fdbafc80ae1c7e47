/*
 * Turns the settings records into JSON and back by walking two constant tables that pair each JSON
 * name with a pointer to the struct member it fills. Reading goes in two steps: given_members
 * finds the JSON value for each table row, then a typed reader checks it and stores it over a
 * record that starts as the defaults. Writing walks the same tables, so both directions agree on
 * names and order. Failures come back as Result errors, and a record is returned only when every
 * given field was read.
 */
#include "shell/settings/app_settings.h"

#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/commands/errors.h"

namespace kiru::settings {
namespace {

using Json = nlohmann::json;

// Ties one accelerator's JSON key and registration identifier to its member, so that reading,
// writing and binding share one row.
struct ShortcutField {
  std::string_view name;
  std::string_view id;  // the global-shortcut identifier
  std::string Shortcuts::*member;
};

// Row order is part of the format: an array record is read by position, so ["A","B"] sets listen
// and answer and leaves the other eleven at their defaults. A row too few still compiles and
// leaves a null member pointer at the end, so kShortcutCount must change together with the rows.
constexpr std::array<ShortcutField, kShortcutCount> kShortcutFields{{
    {"listen", "listen", &Shortcuts::listen},
    {"answer", "answer", &Shortcuts::answer},
    {"panel", "panel", &Shortcuts::panel},
    {"notes", "notes", &Shortcuts::notes},
    {"context", "context", &Shortcuts::context},
    {"hide", "hide", &Shortcuts::hide},
    {"opacity", "opacity", &Shortcuts::opacity},
    {"opacityUp", "opacity_up", &Shortcuts::opacityUp},
    {"opacityDown", "opacity_down", &Shortcuts::opacityDown},
    {"suggestion1", "suggestion1", &Shortcuts::suggestion1},
    {"suggestion2", "suggestion2", &Shortcuts::suggestion2},
    {"suggestion3", "suggestion3", &Shortcuts::suggestion3},
    {"suggestion4", "suggestion4", &Shortcuts::suggestion4},
}};

using AppMember = std::variant<std::string AppSettings::*, bool AppSettings::*, std::uint32_t AppSettings::*,
                               Shortcuts AppSettings::*>;

// The variant's alternative decides which reader and writer a field gets. A new member type needs
// its own branch in read_app_settings, where the last else treats whatever remains as Shortcuts.
struct AppField {
  std::string_view name;
  AppMember member;
};

const std::array<AppField, kAppSettingsFieldCount> kAppFields{{
    {"audioSource", &AppSettings::audioSource},
    {"qualityMode", &AppSettings::qualityMode},
    {"alwaysOnTop", &AppSettings::alwaysOnTop},
    {"autoDeleteDays", &AppSettings::autoDeleteDays},
    {"enableNotifications", &AppSettings::enableNotifications},
    {"hasSeenTutorial", &AppSettings::hasSeenTutorial},
    {"shortcuts", &AppSettings::shortcuts},
}};

Error invalid_type(const Json& v, std::string_view expected) { return error(commands::invalid_type(v, expected)); }

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Whole numbers only: 30.0 and 3e1 are floating point to the parser and refused.
Result<std::uint32_t> read_u32(const Json& v) {
  // Held in 64 bits so the comparison comes before the narrowing: 4294967296 is refused instead of
  // wrapping to 0.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Tested first because is_number_integer is true for unsigned values as well, and one above the
  // int64 range would be misread there.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > kMax) return error(commands::invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  // Reached by negative numbers, such as -1, and by values built in C++ from a signed int; a
  // signed 30 is accepted.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax)
      return error(commands::invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  return invalid_type(v, "u32");
}

// The value given for each field, in declaration order; nullptr where the
// record leaves the field out.
template <std::size_t N, class Field>
Result<std::array<const Json*, N>> given_members(const Json& value, const std::array<Field, N>& fields,
                                                 std::string_view record) {
  // The pointers borrow from `value`, which must outlive the result.
  std::array<const Json*, N> given{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i)
      if (auto it = value.find(std::string(fields[i].name)); it != value.end()) given[i] = &*it;
  } else if (value.is_array()) {
    // Checked before the copy loop, which would otherwise write past `given`: 14 shortcuts answer
    // "invalid length 14, expected struct Shortcuts with 13 elements". An empty array passes and
    // leaves every field at its default.
    if (value.size() > N)
      return error(fmt::format("invalid length {}, expected {} with {} elements", value.size(), record, N));
    for (std::size_t i = 0; i < value.size(); ++i) given[i] = &value[i];
  } else {
    return invalid_type(value, record);
  }
  return given;
}

template <class J>
J write_shortcuts(const Shortcuts& s) {
  J out = J::object();
  for (const auto& f : kShortcutFields) out[std::string(f.name)] = s.*f.member;
  return out;
}

template <class J>
J write_app_settings(const AppSettings& s) {
  J out = J::object();
  for (const auto& f : kAppFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          // The nested record is built with the same J, so its key order follows the outer
          // object's.
          if constexpr (std::is_same_v<T, Shortcuts>) out[std::string(f.name)] = write_shortcuts<J>(s.*member);
          else out[std::string(f.name)] = s.*member;
        },
        f.member);
  }
  return out;
}

}  // namespace

Shortcuts default_shortcuts() { return Shortcuts{}; }
AppSettings default_app_settings() { return AppSettings{}; }

// Checks only that each accelerator is a string, not its syntax; an empty string replaces the
// default too.
Result<Shortcuts> read_shortcuts(const Json& value) {
  auto given = given_members(value, kShortcutFields, "struct Shortcuts");
  if (!given) return error(given.error());
  Shortcuts out = default_shortcuts();
  for (std::size_t i = 0; i < kShortcutCount; ++i) {
    // A null pointer means the field was left out; a JSON null has a real pointer and goes on to
    // read_text, which refuses it.
    if (!(*given)[i]) continue;
    auto text = read_text(*(*given)[i]);
    if (!text) return error(text.error());
    out.*kShortcutFields[i].member = std::move(*text);
  }
  return out;
}

Result<AppSettings> read_app_settings(const Json& value) {
  auto given = given_members(value, kAppFields, "struct AppSettings");
  if (!given) return error(given.error());
  AppSettings out = default_app_settings();
  for (std::size_t i = 0; i < kAppSettingsFieldCount; ++i) {
    const Json* v = (*given)[i];
    if (!v) continue;
    // The visitor hands back the error text, or nothing on success, because a return inside it
    // cannot leave the outer function.
    auto failure = std::visit(
        [&](auto member) -> std::optional<std::string> {
          using T = std::remove_cvref_t<decltype(out.*member)>;
          Result<T> read = [&]() -> Result<T> {
            if constexpr (std::is_same_v<T, std::string>) return read_text(*v);
            else if constexpr (std::is_same_v<T, bool>) return read_bool(*v);
            else if constexpr (std::is_same_v<T, std::uint32_t>) return read_u32(*v);
            else return read_shortcuts(*v);
          }();
          if (!read) return read.error();
          out.*member = std::move(*read);
          return std::nullopt;
        },
        kAppFields[i].member);
    if (failure) return error(std::move(*failure));
  }
  return out;
}

nlohmann::ordered_json to_json(const Shortcuts& shortcuts) {
  return write_shortcuts<nlohmann::ordered_json>(shortcuts);
}

nlohmann::ordered_json to_json(const AppSettings& settings) {
  return write_app_settings<nlohmann::ordered_json>(settings);
}

void to_json(nlohmann::json& out, const Shortcuts& shortcuts) { out = write_shortcuts<nlohmann::json>(shortcuts); }
void to_json(nlohmann::json& out, const AppSettings& settings) { out = write_app_settings<nlohmann::json>(settings); }

// The two views point into the static table's literals and stay valid, while the accelerator is a
// copy. With the defaults, entry 7 is {"opacity_up", "opacityUp", "CommandOrControl+Shift+Up"}.
std::array<ShortcutBinding, kShortcutCount> shortcut_bindings(const Shortcuts& shortcuts) {
  std::array<ShortcutBinding, kShortcutCount> out;
  for (std::size_t i = 0; i < kShortcutCount; ++i)
    out[i] = ShortcutBinding{kShortcutFields[i].id, kShortcutFields[i].name, shortcuts.*kShortcutFields[i].member};
  return out;
}

}  // namespace kiru::settings
