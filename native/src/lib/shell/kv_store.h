#pragma once
// One key-value store: a JSON object kept in memory and written to its file
// as pretty-printed JSON. A change re-arms a short auto-save timer; save()
// writes at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace kiru::shell {

inline constexpr std::chrono::milliseconds kStoreAutoSaveDelay{100};

class KvStore : public std::enable_shared_from_this<KvStore> {
 public:
  // Loads the file when it exists; a file that is not a JSON object fails.
  static Result<std::shared_ptr<KvStore>> open(std::filesystem::path path, boost::asio::io_context& io,
                                               std::chrono::milliseconds auto_save = kStoreAutoSaveDelay);

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  Result<void> save();
  const std::filesystem::path& path() const { return path_; }

  KvStore(std::filesystem::path path, boost::asio::io_context& io, std::chrono::milliseconds auto_save,
          nlohmann::json data);

 private:
  void arm_auto_save();

  std::filesystem::path path_;
  std::chrono::milliseconds auto_save_;
  mutable std::mutex mutex_;
  nlohmann::json data_;
  boost::asio::steady_timer timer_;
  bool dirty_ = false;
};

}  // namespace kiru::shell
