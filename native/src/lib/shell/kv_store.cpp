/*
 * Keeps a JSON object in memory behind one mutex and mirrors it to a file. Lookups and changes
 * touch only the in-memory object; a change then pushes a timer forward, so a burst of changes
 * ends in one save once the timer runs out. Saving takes a text snapshot under the lock and does
 * the file work after releasing it, so slow disks do not block readers.
 */
#include "lib/shell/kv_store.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "lib/logging/log.h"

namespace kiru::shell {

Result<std::shared_ptr<KvStore>> KvStore::open(std::filesystem::path path, boost::asio::io_context& io,
                                               std::chrono::milliseconds auto_save) {
  nlohmann::json data = nlohmann::json::object();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error(fmt::format("failed to read store file {}", path.string()));
    std::stringstream text;
    text << in.rdbuf();
    try {
      // An empty file fails here too, since empty text is not valid JSON; only a missing file
      // starts as an empty object.
      data = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
      return error(e.what());
    }
    if (!data.is_object()) return error(fmt::format("store file {} does not hold a JSON object", path.string()));
  }
  return std::make_shared<KvStore>(std::move(path), io, auto_save, std::move(data));
}

KvStore::KvStore(std::filesystem::path path, boost::asio::io_context& io, std::chrono::milliseconds auto_save,
                 nlohmann::json data)
    : path_(std::move(path)), auto_save_(auto_save), data_(std::move(data)), timer_(io) {}

std::optional<nlohmann::json> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(const std::string& key, nlohmann::json value) {
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    dirty_ = true;
  }
  // The lock's scope has to end first: arm_auto_save() takes the same non-recursive mutex.
  arm_auto_save();
}

bool KvStore::remove(const std::string& key) {
  bool removed;
  {
    std::lock_guard lock(mutex_);
    removed = data_.erase(key) > 0;
    dirty_ = dirty_ || removed;
  }
  if (removed) arm_auto_save();
  return removed;
}

void KvStore::arm_auto_save() {
  std::lock_guard lock(mutex_);
  // Moving the expiry cancels the pending wait. With a 100 ms delay, changes at 0 and 60 ms give
  // one save at about 160 ms.
  timer_.expires_after(auto_save_);
  // The weak pointer keeps a pending timer from extending the store's life.
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // re-armed or cancelled
    if (auto self = weak.lock()) {
      if (auto saved = self->save(); !saved) kiru::log::target()->error("store auto-save failed: {}", saved.error());
    }
  });
}

Result<void> KvStore::save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = data_.dump(2);
    dirty_ = false;
  }
  // Write beside the file, then rename over it: a crash mid-write never
  // leaves a truncated store.
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto temp = path_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return error(fmt::format("failed to write store file {}", path_.string()));
    out << text;
    out.flush();
    if (!out) return error(fmt::format("failed to write store file {}", path_.string()));
  }
  // The stream is closed by its scope before this, as some platforms refuse to rename an open
  // file.
  std::filesystem::rename(temp, path_, ec);
  if (ec) return error(fmt::format("failed to write store file {}: {}", path_.string(), ec.message()));
  return {};
}

}  // namespace kiru::shell
