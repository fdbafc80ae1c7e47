#pragma once
// Update archives and their signatures, made at test time: a minisign key
// pair from Debian's `minisign` (signatures in the prehashed or the legacy
// form), tar.gz archives written entry by entry with libarchive (so a test
// can put in what a real packer would refuse: "..", absolute paths, links
// out, devices), and a snapshot of a folder to show it did not change.
// Link with PkgConfig libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/encoding/base64.h"
#include "support/temp_files.h"

namespace kiru::testing {

inline std::string base64_of(const std::string& bytes) {
  return encoding::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

inline void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class MinisignKey {
 public:
  MinisignKey() {
    run_or_throw("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string() +
                 " > /dev/null");
  }
  // Base64 of the public-key file, as the configuration carries it.
  std::string public_key() const { return base64_of(read_text(dir_ / "key.pub")); }
  // Base64 of the signature file, as the manifest carries it.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1 file:update.tar.gz") const {
    const auto sig = dir_ / "sig";
    run_or_throw("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() + " -x " +
                 sig.string() + " -t '" + trusted_comment + "' -m " + file.string() + " > /dev/null");
    return base64_of(read_text(sig));
  }

 private:
  TempDir dir_;
};

struct ArchiveEntry {
  std::string path;
  std::string content;  // regular files
  unsigned mode = 0644;
  mode_t type = AE_IFREG;  // AE_IFDIR, AE_IFLNK, AE_IFCHR...
  std::string link;        // AE_IFLNK's target
  std::string hardlink;    // a hard link to this archive path
};

inline void write_tar_gz(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    const bool data = e.type == AE_IFREG && e.hardlink.empty();
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// An application folder's entries under the top folder `top`, with a marker.
inline std::vector<ArchiveEntry> app_entries(const std::string& top, const std::string& marker) {
  return {{top + "/", "", 0755, AE_IFDIR},
          {top + "/kiru", "#!/bin/sh\necho " + marker + "\n", 0755},
          {top + "/resources/", "", 0755, AE_IFDIR},
          {top + "/resources/marker.txt", marker},
          {top + "/Frameworks/", "", 0755, AE_IFDIR},
          {top + "/Frameworks/libpdfium.so", "library " + marker}};
}

// The installed folder as it is on disk.
inline void make_app_folder(const std::filesystem::path& dir, const std::string& marker) {
  std::filesystem::create_directories(dir / "resources");
  std::filesystem::create_directories(dir / "Frameworks");
  write_text(dir / "kiru", "#!/bin/sh\necho " + marker + "\n");
  std::filesystem::permissions(dir / "kiru", std::filesystem::perms(0755));
  write_text(dir / "resources" / "marker.txt", marker);
  write_text(dir / "Frameworks" / "libpdfium.so", "library " + marker);
}

// Every entry below `dir`: its relative path to its type, mode and content.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) facts += ":" + read_text(entry.path());
    if (S_ISLNK(st.st_mode)) facts += ">" + std::filesystem::read_symlink(entry.path()).string();
    out[std::filesystem::relative(entry.path(), dir).string()] = facts;
  }
  return out;
}

}  // namespace kiru::testing
