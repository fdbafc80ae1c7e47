#pragma once
// The shell's path area: the user's and the app's folders by name, and the
// path texts pages take apart and put together. Everything but the folders
// is text work (POSIX separators) that never touches the disk, so no page
// input can make it read, create or follow anything. A folder with a
// sub-path stays inside that folder: the sub-path must be relative and may
// not climb out with "..". Toolkit-free.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kiru::shell {

// The folders a page may name, by the number it sends.
enum class BaseDirectory : std::uint32_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// What the app's own folders are in this process.
struct AppFolders {
  std::string identifier;        // "com.kiru.app"
  std::filesystem::path data;    // the app's data folder
  std::filesystem::path log;     // its log folder
  std::optional<std::filesystem::path> resources;  // what ships beside the executable
  std::filesystem::path working;  // where relative paths start for `resolve`
};

// Texts of the area's refusals. {}: the folder's number.
inline constexpr std::string_view kUnknownDirectory = "unknown base directory {}";
// {}: the folder's name ("Audio"...).
inline constexpr std::string_view kDirectoryUnknownHere = "the {} folder is not known on this system";
inline constexpr std::string_view kPathClimbsOut = "the path must stay inside its folder: no `..`";
inline constexpr std::string_view kPathNotRelative = "the path must be relative to its folder";
inline constexpr std::string_view kPathHasNul = "a path cannot hold a NUL character";
inline constexpr std::string_view kNoParent = "the path has no parent folder";
inline constexpr std::string_view kNoExtension = "the path has no extension";
inline constexpr std::string_view kNoBasename = "the path has no final name";

// The folder itself, without a sub-path.
Result<std::filesystem::path> base_directory(BaseDirectory which, const AppFolders& app);

// Text operations, in the manner of POSIX shells and Node's path module:
// "" normalises to "."; "." segments and repeated slashes go; ".." removes
// the segment before it (and is kept at the start of a relative path, dropped
// at the root); a trailing slash stays.
std::string normalize_path(std::string_view path);
// The non-empty parts joined by "/" and normalised; none at all: ".".
std::string join_paths(const std::vector<std::string>& parts);
// From the right, parts until one is absolute, on top of `working`; normalised
// without a trailing slash.
std::string resolve_paths(const std::vector<std::string>& parts, const std::string& working);
// "/a/b/" → "/a"; "a" → "."; "/" and "" have none.
Result<std::string> parent_of(std::string_view path);
// The final name's text after its last dot, without the dot ("gz" of
// "a.tar.gz"); a name that only starts with a dot (".bashrc") has none.
Result<std::string> extension_of(std::string_view path);
// The final name (trailing slashes ignored), without `suffix` when it ends
// with it and is longer; "/", "" and a final ".." have none.
Result<std::string> basename_of(std::string_view path, std::optional<std::string_view> suffix);
bool is_absolute_path(std::string_view path);

// One operation of the area ("resolve_directory", "join"...), its arguments
// as the page sent them; nothing when the area has no such operation.
std::optional<Result<Json>> path_operation(std::string_view command, std::string_view operation, const Json& args,
                                           const AppFolders& app);

}  // namespace kiru::shell
