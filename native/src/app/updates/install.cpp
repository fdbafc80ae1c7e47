/*
 * Installs an update by unpacking it beside the live folder, flushing it to disk and then
 * exchanging the two folders. install_archive drives the steps under one process-wide lock and
 * stops at the first error, while the caller's Staging object owns the temporary folder and
 * removes it when destroyed. Archive names pass through components, which splits them into parts,
 * and joined_below, which maps those parts under the target folder. Content that breaks the rules
 * gives kBadArchive, and system failures give an I/O error with the system's text.
 */
#include "app/updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kiru::updates {

namespace fs = std::filesystem;

namespace {

Error io_error(int code) { return error(fmt::format("I/O error: {}", std::strerror(code))); }
Error io_error(const std::error_code& ec) { return error(fmt::format("I/O error: {}", ec.message())); }
Error bad_archive() { return error(std::string(kBadArchive)); }

// Path components of an archive name, "." dropped; none when the name is
// absolute, empty or climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name = name.substr(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Whether a symbolic link at `link` (components below the top folder)
// pointing at `target` stays inside the top folder.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(link.begin() + 1, link.end() - 1);  // the link's folder, below the top
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target = target.substr(slash + 1);
  }
  return true;
}

std::string joined_below(const fs::path& into, const std::vector<std::string>& parts) {
  fs::path p = into;
  // Starts at 1 because part 0 is the archive's top folder, whose place `into` takes: {"app",
  // "resources", "x"} becomes <into>/resources/x.
  for (std::size_t i = 1; i < parts.size(); ++i) p /= parts[i];
  return p.string();
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A positive code is taken as an errno value and worded by the system; otherwise the library's own
// text is used, which may be null.
Error write_failure(archive* w) {
  const int code = archive_errno(w);
  if (code > 0) return io_error(code);
  const char* text = archive_error_string(w);
  return error(fmt::format("I/O error: {}", text ? text : "unknown"));
}

Result<void> sync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return io_error(errno);
  const int done = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (done != 0) return io_error(e);
  return {};
}

}  // namespace

Result<void> check_app_folder(const fs::path& app_dir) {
  static const std::set<std::string> kOwnEntries{std::string(kExecutableName), "resources", "Frameworks"};
  std::error_code ec;
  bool has_executable = false;
  for (fs::directory_iterator it(app_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!kOwnEntries.contains(name)) return error(std::string(kForeignFolder));
    if (name == kExecutableName) has_executable = true;
  }
  // A failed listing also ends the loop, so the error code is tested here; otherwise a partly read
  // folder could pass as complete.
  if (ec || !has_executable) return error(std::string(kForeignFolder));
  // The swap renames entries in the parent, so that must be writable. The folder itself must be
  // too, because moving a directory under a different parent updates its ".." entry.
  if (::access(app_dir.c_str(), W_OK) != 0 || ::access(app_dir.parent_path().c_str(), W_OK) != 0)
    return error(std::string(kForeignFolder));
  return {};
}

Result<Staging> Staging::create(const fs::path& app_dir) {
  // Placed beside the application so that the later renames normally stay on one file system;
  // rename cannot cross from one to another. mkdtemp writes the final name into this buffer, which
  // is why the string is not const.
  std::string pattern = (app_dir.parent_path() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return io_error(errno);
  return Staging(fs::path(pattern));
}

Staging::~Staging() {
  // Empty after a move, so only the object that now holds the path removes the folder. A folder
  // already deleted by install_archive is no error here.
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Result<void> unpack_archive(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return io_error(ENOMEM);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Every name is checked below before it is rewritten to an absolute path
  // under `into` (so the absolute-path guard cannot be on); the writer still
  // refuses ".." and writing through a link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    const int code = archive_errno(in.get());
    // Only a missing or unreadable file is reported as an I/O error; other failures to open count
    // as a bad archive.
    return code == ENOENT || code == EACCES ? io_error(code) : bad_archive();
  }
  std::error_code ec;
  if (fs::exists(into, ec) || ec) return io_error(ec ? ec : std::make_error_code(std::errc::file_exists));
  if (::mkdir(into.c_str(), 0755) != 0) return io_error(errno);

  std::optional<std::string> top;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are refused as well, since only ARCHIVE_OK is accepted.
    if (r != ARCHIVE_OK) return bad_archive();
    auto parts = components(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (!parts) return bad_archive();
    if (!top) top = parts->front();
    // The first entry fixes the top folder, and each later one must start with the same component.
    // After "app/kiru", an entry "other/x" ends the unpacking.
    if (parts->front() != *top) return bad_archive();
    const auto type = archive_entry_filetype(entry);
    const auto mode = archive_entry_perm(entry);
    if (mode & (S_ISUID | S_ISGID)) return bad_archive();
    if (const char* hard = archive_entry_hardlink(entry)) {
      // A hard link names its target from the archive's root, so it gets the same checks and
      // rewriting as an entry name. Left as it was, it would be looked up relative to the working
      // directory. Fewer than two parts would mean the top folder itself.
      auto target = components(hard);
      if (!target || target->front() != *top || target->size() < 2) return bad_archive();
      archive_entry_set_hardlink(entry, joined_below(into, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The target text is checked but not rewritten. Being relative, it still resolves after the
      // tree moves from staging to its final place.
      if (!target || parts->size() < 2 || !link_stays_inside(*parts, target)) return bad_archive();
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return bad_archive();
    }
    if (parts->size() == 1) {
      if (type != AE_IFDIR) return bad_archive();
      continue;  // the top folder is `into`, made above
    }
    archive_entry_set_pathname(entry, joined_below(into, *parts).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return write_failure(out.get());
    // A hard link shares the data of its target, so no content is copied for it; the next header
    // read skips any that the archive holds.
    if (archive_entry_size(entry) > 0 && !archive_entry_hardlink(entry)) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int rd = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rd == ARCHIVE_EOF) break;
        if (rd != ARCHIVE_OK) return bad_archive();
        // The offset is passed along because blocks of a sparse file need not be contiguous.
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return write_failure(out.get());
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return write_failure(out.get());
  }
  // Closing also applies the folder permissions and times that libarchive defers until the
  // contents are written, so it must come before the final check and the sync.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return write_failure(out.get());

  struct stat st {};
  const auto executable = into / kExecutableName;
  // Uses lstat so that a symbolic link named like the executable does not count as a regular file.
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return bad_archive();
  return {};
}

Result<void> sync_tree(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Looks at the entry itself and not at a link's target, so symbolic links are skipped; they
    // are recorded in their folder, which is flushed.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status) || fs::is_directory(status))
      if (auto done = sync_path(it->path(), fs::is_directory(status)); !done) return done;
  }
  if (ec) return io_error(ec);
  // The iterator does not yield the root, so it is flushed separately.
  return sync_path(root, true);
}

Result<void> swap_in(const fs::path& replacement, const fs::path& app_dir, const fs::path& park) {
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) == 0)
    return sync_path(app_dir.parent_path(), true);
  // These codes mean that the exchange is not supported here, and only they lead to the two-step
  // way. Others, such as a permission error, are returned with both folders where they were.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return io_error(errno);
  if (::rename(app_dir.c_str(), park.c_str()) != 0) return io_error(errno);
  if (::rename(replacement.c_str(), app_dir.c_str()) != 0) {
    // Kept before the move back, which can change errno; the caller learns why the replacement
    // could not move in.
    const int e = errno;
    ::rename(park.c_str(), app_dir.c_str());
    return io_error(e);
  }
  return sync_path(app_dir.parent_path(), true);
}

std::mutex& install_lock() {
  // Created on first use, which the language makes thread-safe, and shared by all callers in the
  // process.
  static std::mutex lock;
  return lock;
}

Result<void> install_archive(const fs::path& archive, const fs::path& app_dir, const Staging& staging) {
  std::lock_guard hold(install_lock());
  const auto unpacked = staging.dir() / "new";
  if (auto done = unpack_archive(archive, unpacked); !done) return done;
  // Flushed before the swap, so that a crash soon afterwards does not leave the live name pointing
  // at files whose contents never reached the disk.
  if (auto done = sync_tree(unpacked); !done) return done;
  if (auto done = swap_in(unpacked, app_dir, staging.dir() / "old"); !done) return done;
  std::error_code ec;
  // Removing the whole folder covers both ways of swapping: the old copy is in "new" after an
  // exchange and in "old" after the two renames. A failure here is ignored because the new version
  // is already in place.
  fs::remove_all(staging.dir(), ec);  // the old copy; the staging object finds nothing left
  return {};
}

}  // namespace kiru::updates
