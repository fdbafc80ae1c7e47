/*
 * Keeps a JSON object in memory and mirrors it to a file. open() loads the file, or moves an
 * unusable one away, and hands the data to a shared store. Changes go to memory and start a timer
 * whose handler calls save(); set_and_save() writes first and changes memory after. Two mutexes
 * divide the work: save_mutex_ covers a whole write of the file, mutex_ just the short accesses to
 * memory, so readers do not wait for the disk. Where both are needed, save_mutex_ is taken first.
 */
#include "shell/kv_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "shell/platform/paths.h"

namespace kiru::shell {
namespace {

// No file yet: the store starts empty with nothing to set aside.
struct Absent {};
// A file is there but gives no JSON object; open() must move it away before starting empty.
struct Unusable {
  std::string reason;
};
using Loaded = std::variant<Absent, nlohmann::json, Unusable>;

Result<std::string> read_all(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(std::strerror(errno));
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return error(std::strerror(e));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// An error result means the file's presence is unknown, and open() gives up. Trouble with the
// content comes back as Unusable instead, which open() can recover from.
Result<Loaded> load_file(const std::filesystem::path& path) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return error(fmt::format("cannot read store file {}: {}", platform::home_relative(path), ec.message()));
  if (!exists) return Loaded{Absent{}};

  auto text = read_all(path);
  if (!text) return Loaded{Unusable{fmt::format("cannot read it: {}", text.error())}};
  try {
    // An empty file fails to parse too, so it ends up as Unusable rather than as an empty store.
    auto data = nlohmann::json::parse(*text);
    if (!data.is_object()) return Loaded{Unusable{"it does not hold a JSON object"}};
    return Loaded{std::move(data)};
  } catch (const nlohmann::json::exception& e) {
    return Loaded{Unusable{e.what()}};
  }
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames the file to "<file>.corrupt-<UTC time>", with "-2", "-3"... when a
// file of that name is already there (rename would replace it silently).
Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const std::string base = path.string() + std::string(kCorruptSuffix) + utc_stamp();
  std::filesystem::path target = base;
  std::error_code ec;
  // A failed check also enters the loop, where it is returned as the error; otherwise it would
  // pass for a free name. With the base name and "-2" taken, the third check settles on "-3".
  for (int n = 2; std::filesystem::exists(target, ec) || ec; ++n) {
    if (ec) return error(ec.message());
    target = fmt::format("{}-{}", base, n);
  }
  std::filesystem::rename(path, target, ec);
  if (ec) return error(ec.message());
  return target;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::strerror(errno));
    }
    // A write may take just part of the text: if 4 of 10 bytes went out, the next round sends the
    // other 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Temporary file beside the target, flushed to disk, renamed over it: a crash
// or a full disk mid-write never leaves a truncated store.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view text) {
  auto fail = [&](const std::string& why) {
    return error(fmt::format("failed to write store file {}: {}", platform::home_relative(path), why));
  };
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // In the same folder, so the rename stays within one file system and replaces the target in one
  // step. The name is fixed, so callers must hold save_mutex_ or two writes would share the file.
  auto temp = path;
  temp += ".tmp";
  // Truncation clears whatever an interrupted earlier write left under this name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  auto written = write_all(fd, text);
  // Synced before the rename; otherwise a crash could leave the new name pointing at content that
  // had not reached the disk.
  if (written && ::fsync(fd) != 0) written = error(std::strerror(errno));
  // close() can report a late write error, so it counts as a failure too, but an earlier error
  // keeps its text.
  if (::close(fd) != 0 && written) written = error(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(written.error());
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    ::unlink(temp.c_str());
    return fail(ec.message());
  }
  // Make the rename itself durable; a folder that cannot be synced is no error.
  if (const int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<KvStore>> KvStore::open(std::filesystem::path path, boost::asio::io_context& io,
                                               std::chrono::milliseconds auto_save) {
  auto loaded = load_file(path);
  if (!loaded) return error(loaded.error());
  nlohmann::json data = nlohmann::json::object();
  if (auto* object = std::get_if<nlohmann::json>(&*loaded)) {
    data = std::move(*object);
  } else if (auto* unusable = std::get_if<Unusable>(&*loaded)) {
    // Has to succeed before a store exists, since the first save would replace the file under its
    // old name.
    auto aside = set_aside(path);
    if (!aside)
      return error(fmt::format("store file {} is unusable ({}) and could not be set aside: {}",
                               platform::home_relative(path), unusable->reason, aside.error()));
    kiru::log::target(kStoreLogTarget)
        ->warn("store file {} is unusable ({}); kept as {}, starting empty", path.string(), unusable->reason,
               aside->string());
  }
  return std::make_shared<KvStore>(std::move(path), io, auto_save, std::move(data));
}

// Public for make_shared, but stores should come from open(): without a shared_ptr owner
// weak_from_this() is empty and the auto-save handler does nothing.
KvStore::KvStore(std::filesystem::path path, boost::asio::io_context& io, std::chrono::milliseconds auto_save,
                 nlohmann::json data)
    : path_(std::move(path)), auto_save_(auto_save), data_(std::move(data)), timer_(io) {}

// Returns a copy, so the caller can use it without the lock while others change the store.
std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

// The lock ends before arm_auto_save(), which takes the same non-recursive mutex.
void KvStore::set(const std::string& key, nlohmann::json value) {
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    dirty_ = true;
  }
  arm_auto_save();
}

bool KvStore::remove(const std::string& key) {
  bool removed;
  {
    std::lock_guard lock(mutex_);
    removed = data_.erase(key) > 0;
    dirty_ = dirty_ || removed;
  }
  // Removing an absent key changes nothing, so a timer already running is not pushed back.
  if (removed) arm_auto_save();
  return removed;
}

void KvStore::arm_auto_save() {
  std::lock_guard lock(mutex_);
  // Setting a new expiry cancels the earlier wait, whose handler then returns on its error code.
  // With the default 100 ms, changes at 0, 50 and 90 ms lead to one save at about 190 ms.
  timer_.expires_after(auto_save_);
  // The weak pointer keeps a waiting timer from prolonging the store's life. The handler runs on a
  // thread that runs the io_context and does the file write there.
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // re-armed, cancelled by a save, or the loop is going away
    if (auto self = weak.lock()) {
      if (auto saved = self->save(); !saved)
        kiru::log::target(kStoreLogTarget)->error("store auto-save failed: {}", saved.error());
    }
  });
}

Result<void> KvStore::set_and_save(const std::string& key, nlohmann::json value) {
  // Held until memory is updated as well: a save() slipping in after the write would still see the
  // old value and put it back in the file.
  std::lock_guard writing(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    nlohmann::json next = data_;
    // Copied, not moved, because the value is needed again once the write succeeds. The text is
    // the whole store, so other changes still waiting for the timer reach the file with it.
    next[key] = value;
    text = next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto written = write_atomically(path_, text); !written) return written;
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
  }
  return {};
}

Result<void> KvStore::save() {
  // Held across snapshot and write, so two saves (the timer's and a caller's)
  // never interleave in the temporary file and the later snapshot lands last.
  std::lock_guard writing(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // The snapshot below holds the changes the timer was waiting to write. A set() after it arms
    // the timer afresh, so its change gets a save of its own.
    timer_.cancel();
    // Replacement characters rather than a throw for any invalid UTF-8 that
    // reached a value.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    dirty_ = false;
  }
  return write_atomically(path_, text);
}

}  // namespace kiru::shell
