#pragma once
// One key-value store: a JSON object kept in memory and written to its file
// as pretty-printed JSON. A change re-arms a short auto-save timer; save()
// writes at once.
//
// Error texts name the file with the home folder written "~", since they
// reach pages and dialogs.
//
// A store file that cannot be read or does not hold a JSON object is renamed
// aside ("<file>.corrupt-<UTC time>") before the store starts empty, so the
// next save never destroys what the user had.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::shell {

inline constexpr std::chrono::milliseconds kStoreAutoSaveDelay{100};
inline constexpr std::string_view kStoreLogTarget = "app_lib::store";
// Appended to a set-aside store file's name, before the UTC time stamp.
inline constexpr std::string_view kCorruptSuffix = ".corrupt-";

class KvStore : public std::enable_shared_from_this<KvStore> {
 public:
  // Loads the file when it exists. An unreadable file or one that is not a
  // JSON object is set aside and the store starts empty; opening fails only
  // when such a file cannot be set aside or the file's presence cannot be
  // checked.
  static Result<std::shared_ptr<KvStore>> open(std::filesystem::path path, boost::asio::io_context& io,
                                               std::chrono::milliseconds auto_save = kStoreAutoSaveDelay);

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Replaces the key's value in memory and (re)starts the auto-save timer.
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  // Cancels a pending auto-save and writes the whole store now: to a
  // temporary file beside it, flushed to disk, then renamed over the file.
  Result<void> save();
  // Writes the store with the key replaced, as save() does, and changes the
  // value in memory only once the file holds it: a refused write (a full
  // disk) leaves both as they were.
  Result<void> set_and_save(const std::string& key, nlohmann::json value);
  const std::filesystem::path& path() const { return path_; }

  KvStore(std::filesystem::path path, boost::asio::io_context& io, std::chrono::milliseconds auto_save,
          nlohmann::json data);

 private:
  void arm_auto_save();

  std::filesystem::path path_;
  std::chrono::milliseconds auto_save_;
  mutable std::mutex mutex_;  // data_, timer_, dirty_
  std::mutex save_mutex_;     // one write of the file at a time
  nlohmann::json data_;
  boost::asio::steady_timer timer_;
  bool dirty_ = false;
};

}  // namespace kiru::shell
