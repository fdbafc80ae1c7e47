/*
 * Turns a page's JSON arguments into DialogOptions, stopping at the first field of a wrong type
 * and returning its error text. It first settles which object holds the options, then reads the
 * simple fields through read_argument and the filters item by item, so that errors inside a filter
 * are reported under "filters".
 */
#include "core/commands/arguments.h"
#include "shell/dialog.h"

namespace kiru::shell {

Result<DialogOptions> read_dialog_options(std::string_view command, const Json& args) {
  using commands::invalid_args;
  using commands::invalid_type;
  using commands::Payload;
  using commands::read_argument;

  const Json* options = &args;
  // A null "options" counts as absent, and the fields are then read from the outer object; any
  // other non-object is refused.
  if (auto it = args.find("options"); it != args.end()) {
    if (!it->is_object() && !it->is_null()) return error(invalid_args("options", command, invalid_type(*it, "a map")));
    if (it->is_object()) options = &*it;
  }
  const auto payload = Payload::json(*options);
  DialogOptions out;
  auto title = read_argument<std::optional<std::string>>(command, "title", payload);
  if (!title) return error(title.error());
  out.title = std::move(*title);
  auto path = read_argument<std::optional<std::string>>(command, "defaultPath", payload);
  if (!path) return error(path.error());
  out.default_path = std::move(*path);
  auto directory = read_argument<std::optional<bool>>(command, "directory", payload);
  if (!directory) return error(directory.error());
  out.directory = directory->value_or(false);
  auto multiple = read_argument<std::optional<bool>>(command, "multiple", payload);
  if (!multiple) return error(multiple.error());
  out.multiple = multiple->value_or(false);

  auto filters = read_argument<std::optional<std::vector<Json>>>(command, "filters", payload);
  if (!filters) return error(filters.error());
  // Without filters the loop runs over an empty list and the dialog gets none.
  for (const Json& item : filters->value_or(std::vector<Json>{})) {
    if (!item.is_object()) return error(invalid_args("filters", command, invalid_type(item, "a map")));
    DialogFilter filter;
    // A missing or null name keeps the default "Files". So {"extensions": ["png"]} becomes a
    // filter named "Files" with that one extension.
    if (auto it = item.find("name"); it != item.end() && !it->is_null()) {
      auto name = commands::ArgType<std::string>::read(*it);
      if (!name) return error(invalid_args("filters", command, name.error()));
      filter.name = std::move(*name);
    }
    if (auto it = item.find("extensions"); it != item.end() && !it->is_null()) {
      auto extensions = commands::ArgType<std::vector<std::string>>::read(*it);
      if (!extensions) return error(invalid_args("filters", command, extensions.error()));
      filter.extensions = std::move(*extensions);
    }
    out.filters.push_back(std::move(filter));
  }
  return out;
}

}  // namespace kiru::shell
