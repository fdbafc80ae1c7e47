#pragma once
// Replacing the application folder (the executable's folder: `kiru`,
// `resources/`, `Frameworks/`) with the one inside a verified update
// archive. Everything happens in a staging folder beside it, which every
// failure removes; the live folder changes only in the one exchange at the
// end, so a failure leaves it as it was.

#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace kiru::updates {

inline constexpr std::string_view kForeignFolder =
    "This copy of Kiru runs from a folder it does not own and cannot update itself";
inline constexpr std::string_view kBadArchive = "invalid updater binary format";
inline constexpr std::string_view kStagingPrefix = ".kiru-update-";
inline constexpr std::string_view kExecutableName = "kiru";

// Refuses a folder that holds anything besides the application's own
// entries (the build tree, a folder shared with other files), one without
// the executable, or one we cannot replace (it or its parent not writable).
Result<void> check_app_folder(const std::filesystem::path& app_dir);

// A fresh `<parent of app_dir>/.kiru-update-<random>`, removed with its
// contents when the object goes.
class Staging {
 public:
  static Result<Staging> create(const std::filesystem::path& app_dir);
  Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  Staging& operator=(Staging&&) = delete;
  ~Staging();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  explicit Staging(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Unpacks a tar.gz whose entries share one top folder into `into` (which
// must not exist) as that folder's contents. Refused (kBadArchive): absolute
// or ".." paths, more than one top folder, links leaving the top folder,
// devices, fifos and sockets, set-user/group-id bits, and an archive without
// a regular executable `kiru`. File-system errors answer "I/O error: {}".
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into);

// Flushes every file and folder of the tree to the disk.
Result<void> sync_tree(const std::filesystem::path& root);

// Exchanges `replacement` with `app_dir` in one step; where the file system
// cannot, moves the live folder to `park` and the replacement in, moving it
// back when the second step fails. Afterwards the old copy is at
// `replacement` (or `park`).
Result<void> swap_in(const std::filesystem::path& replacement, const std::filesystem::path& app_dir,
                     const std::filesystem::path& park);

// Held by one installation at a time, from unpacking to the swap.
std::mutex& install_lock();

// Unpack, sync, swap and delete the old copy, under install_lock.
Result<void> install_archive(const std::filesystem::path& archive, const std::filesystem::path& app_dir,
                             const Staging& staging);

}  // namespace kiru::updates
