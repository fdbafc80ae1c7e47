/*
 * Ties a temporary folder's lifetime to an object: the constructor makes the folder, callers build
 * paths in it, and the destructor deletes the tree. The free functions move whole files in binary
 * mode, so bytes arrive unchanged. A file that cannot be opened reads as empty instead of
 * throwing.
 */
#pragma once
// Files for tests: a fresh folder under the system's temporary folder,
// removed with its contents when the test ends, and whole-file read/write.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kiru::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp needs a writable buffer ending in six X's and replaces them in place, so afterwards
    // `pattern` holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kiru-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Give back the permissions a test took away, so removal works.
    ::chmod(path_.c_str(), 0700);
    // Each folder gets its mode back before the increment that descends into it. The error_code
    // overloads keep filesystem failures from throwing out of the destructor.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kiru::testing
