/*
 * Answers path questions for commands: where the well-known folders are, and how path texts are
 * joined, resolved, normalized and split. path_operation picks the operation by name, reads its
 * arguments, refuses NUL characters and wraps the result as JSON. The text functions work on
 * "/"-separated strings alone and do not look at the disk, so symbolic links are not followed.
 * Folder lookups go through base_directory, which asks the platform helpers, the environment or
 * the application's own folders, and resolve_directory adds a checked relative path below the
 * result.
 */
#include "shell/path_ops.h"

#include <array>

#include <fmt/format.h>

#include "core/commands/arguments.h"
#include "shell/platform/paths.h"

namespace kiru::shell {
namespace {

namespace fs = std::filesystem;

// Indexed by the directory number minus one, so the order must match the BaseDirectory values. The
// array's size is also the highest number resolve_directory accepts.
constexpr std::array<std::string_view, 23> kDirectoryNames = {
    "Audio",    "Cache",    "Config",      "Data",       "LocalData",    "Document", "Download", "Picture",
    "Public",   "Video",    "Resource",    "Temp",       "AppConfig",    "AppData",  "AppLocalData", "AppCache",
    "AppLog",   "Desktop",  "Executable",  "Font",       "Home",         "Runtime",  "Template"};

// Needs a value from 1 to 23; there is no check here, and 0 would index far outside the array.
std::string_view directory_name(BaseDirectory which) {
  return kDirectoryNames[static_cast<std::size_t>(which) - 1];
}

Result<fs::path> user_dir(BaseDirectory which, std::string_view key) {
  if (auto dir = platform::xdg_user_dir(key)) return *dir;
  // The desktop folder alone has a default when the file does not name it.
  if (which == BaseDirectory::Desktop) {
    auto home = platform::home_dir();
    if (!home) return home;
    return *home / "Desktop";
  }
  return error(fmt::format(fmt::runtime(kDirectoryUnknownHere), directory_name(which)));
}

// Passes a failed lookup on unchanged, so callers can nest it around one without testing first.
Result<fs::path> under(Result<fs::path> base, std::string_view child) {
  if (!base) return base;
  return *base / child;
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b". The pieces are views into the given text,
// which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Stops at one character, so "///" becomes "/" and the root is not lost.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The final name, or none for "", "/", "." and "..".
std::optional<std::string_view> final_name(std::string_view path) {
  // Trailing slashes go first, so "a/b//" gives "b" and not an empty name.
  path = without_trailing_slashes(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

template <class W>
Result<commands::arg_value_t<W>> arg(std::string_view command, std::string_view key, const Json& args) {
  return commands::read_argument<W>(command, key, commands::Payload::json(args));
}

Result<Json> text_answer(Result<std::string> text) {
  if (!text) return error(text.error());
  return Json(std::move(*text));
}

Result<Json> resolve_directory(std::string_view command, const Json& args, const AppFolders& app) {
  auto number = arg<std::uint32_t>(command, "directory", args);
  if (!number) return error(number.error());
  // Must come before the cast to BaseDirectory, whose value is later used as an index for error
  // texts.
  if (*number < 1 || *number > kDirectoryNames.size())
    return error(fmt::format(fmt::runtime(kUnknownDirectory), *number));
  auto sub = arg<std::optional<std::string>>(command, "path", args);
  if (!sub) return error(sub.error());
  std::string child;
  if (*sub) {
    const std::string& path = **sub;
    if (has_nul(path)) return error(std::string(kPathHasNul));
    // Joining with an absolute right side would discard the base folder, so such a path is refused
    // before the join.
    if (is_absolute_path(path)) return error(std::string(kPathNotRelative));
    for (auto part : segments(path))
      if (part == "..") return error(std::string(kPathClimbsOut));
    // The search for ".." has to run on the raw text, because normalizing folds it away: "a/../b"
    // is refused, though it would become "b".
    child = normalize_path(path);
  }
  auto base = base_directory(static_cast<BaseDirectory>(*number), app);
  if (!base) return error(base.error());
  // No path, or one that comes down to the folder itself, answers the bare base without an added
  // "/.".
  if (child.empty() || child == "." || child == "./") return Json(base->string());
  return Json((*base / child).string());
}

}  // namespace

Result<fs::path> base_directory(BaseDirectory which, const AppFolders& app) {
  using B = BaseDirectory;
  // Lambdas, so a lookup runs just for the folder that was asked for.
  auto cache = [] { return platform::xdg_base_dir("XDG_CACHE_HOME", ".cache"); };
  auto config = [] { return platform::xdg_base_dir("XDG_CONFIG_HOME", ".config"); };
  auto data = [] { return platform::xdg_base_dir("XDG_DATA_HOME", ".local/share"); };
  switch (which) {
    case B::Audio: return user_dir(which, "MUSIC");
    case B::Cache: return cache();
    case B::Config: return config();
    case B::Data:
    case B::LocalData: return data();
    case B::Document: return user_dir(which, "DOCUMENTS");
    case B::Download: return user_dir(which, "DOWNLOAD");
    case B::Picture: return user_dir(which, "PICTURES");
    case B::Public: return user_dir(which, "PUBLICSHARE");
    case B::Video: return user_dir(which, "VIDEOS");
    case B::Template: return user_dir(which, "TEMPLATES");
    case B::Desktop: return user_dir(which, "DESKTOP");
    case B::Resource:
      if (app.resources) return *app.resources;
      return error(fmt::format(fmt::runtime(kDirectoryUnknownHere), directory_name(which)));
    case B::Temp: {
      std::error_code ec;
      // The error_code form reports a missing or unusable temporary folder as a result instead of
      // throwing.
      auto temp = fs::temp_directory_path(ec);
      if (ec) return error(fmt::format(fmt::runtime(kDirectoryUnknownHere), directory_name(which)));
      return temp;
    }
    case B::AppConfig: return under(config(), app.identifier);
    case B::AppData:
    case B::AppLocalData: return app.data;
    case B::AppCache: return under(cache(), app.identifier);
    case B::AppLog: return app.log;
    case B::Executable: return platform::xdg_base_dir("XDG_BIN_HOME", ".local/bin");
    case B::Font: return under(data(), "fonts");
    case B::Home: return platform::home_dir();
    case B::Runtime: {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      // An unset, empty or relative value counts as unknown; there is no fallback folder for this
      // one.
      if (runtime && fs::path(runtime).is_absolute()) return fs::path(runtime);
      return error(fmt::format(fmt::runtime(kDirectoryUnknownHere), directory_name(which)));
    }
  }
  // Reached by a number outside the enumerators, which a cast lets through; resolve_directory has
  // already refused those, but a direct caller may not have.
  return error(fmt::format(fmt::runtime(kUnknownDirectory), static_cast<std::uint32_t>(which)));
}

// Works by text alone: "/a/./b/../c/" becomes "/a/c/", and both "" and "a/.." become ".". A
// trailing slash is kept.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (auto part : segments(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Takes back the last real name. A leading ".." in a relative path has nothing to take back
      // and stays, so "../../a" is unchanged; above the root it is dropped, so "/../a" is "/a".
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  // The root already ends in a slash and must not get a second one; "a/../" ends up as "./".
  if (trailing && out.back() != '/') out += '/';
  return out;
}

// An absolute part does not start over, unlike in resolve_paths: "/a" and "/b" give "/a/b". Empty
// parts are skipped, and no parts at all give ".".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, const std::string& working) {
  std::string resolved;
  bool absolute = false;
  // Goes from the last part to the first and stops at an absolute one: "/a", "/b", "c" builds "c",
  // then "/b/c", and "/a" is not read.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = is_absolute_path(*it);
  }
  // With no absolute part the working folder goes in front; with no text at all it is the answer.
  if (!absolute) resolved = resolved.empty() ? working : working + "/" + resolved;
  return std::string(without_trailing_slashes(normalize_path(resolved)));
}

Result<std::string> parent_of(std::string_view path) {
  path = without_trailing_slashes(path);
  if (path.empty() || path == "/") return error(std::string(kNoParent));
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  // The slash is kept in the cut and then stripped, so "/a" gives "/" while "a//b" gives "a".
  auto parent = without_trailing_slashes(path.substr(0, slash + 1));
  return std::string(parent);
}

Result<std::string> extension_of(std::string_view path) {
  auto name = final_name(path);
  if (!name) return error(std::string(kNoExtension));
  // A dot at the start marks a hidden name, so ".profile" has no extension. "a.tar.gz" gives "gz",
  // and "a." gives an empty text, not an error.
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return error(std::string(kNoExtension));
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename_of(std::string_view path, std::optional<std::string_view> suffix) {
  auto name = final_name(path);
  if (!name) return error(std::string(kNoBasename));
  // The suffix is compared as plain text, dot included, and goes only when something remains:
  // "a.txt" without ".txt" is "a", but ".txt" stays ".txt".
  if (suffix && !suffix->empty() && name->size() > suffix->size() && name->ends_with(*suffix))
    name->remove_suffix(suffix->size());
  return std::string(*name);
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

// An empty optional means the operation is not one of these; a known operation that fails gives an
// error inside the optional, so the caller can tell the two apart.
std::optional<Result<Json>> path_operation(std::string_view command, std::string_view op, const Json& args,
                                           const AppFolders& app) {
  if (op == "resolve_directory") return resolve_directory(command, args, app);
  if (op == "join" || op == "resolve") {
    auto parts = arg<std::vector<std::string>>(command, "paths", args);
    if (!parts) return Result<Json>(error(parts.error()));
    for (const auto& part : *parts)
      if (has_nul(part)) return Result<Json>(error(std::string(kPathHasNul)));
    return Result<Json>(Json(op == "join" ? join_paths(*parts) : resolve_paths(*parts, app.working.string())));
  }
  // Checked before the arguments are read, so an unknown operation is not answered with an
  // argument error.
  if (op != "normalize" && op != "dirname" && op != "extname" && op != "basename" && op != "is_absolute")
    return std::nullopt;
  auto path = arg<std::string>(command, "path", args);
  if (!path) return Result<Json>(error(path.error()));
  if (has_nul(*path)) return Result<Json>(error(std::string(kPathHasNul)));
  if (op == "normalize") return Result<Json>(Json(normalize_path(*path)));
  if (op == "dirname") return text_answer(parent_of(*path));
  if (op == "extname") return text_answer(extension_of(*path));
  if (op == "is_absolute") return Result<Json>(Json(is_absolute_path(*path)));
  // Only basename is left at this point, and it alone takes "ext".
  auto ext = arg<std::optional<std::string>>(command, "ext", args);
  if (!ext) return Result<Json>(error(ext.error()));
  return text_answer(basename_of(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
}

}  // namespace kiru::shell
