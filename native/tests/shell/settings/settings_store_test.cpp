/*
 * Runs load_app_settings and store_app_settings against a real key-value store file in a temporary
 * folder. A test usually seeds or saves the file, reads the record through the open store, and
 * then compares the file's text or opens the store again to see what the next start would find.
 * Loading must fall back to the defaults without touching the file, and saving must replace only
 * the settings member. The last test makes writes fail in two ways and checks that neither the
 * open store nor the file changes.
 */
#include "shell/settings/settings_store.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace kiru::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using kiru::testing::read_text;
using kiru::testing::TempDir;
using kiru::testing::write_text;

// The settings file in a temporary data folder, opened the way the store
// plugin opens it; reopen() is the next start of the program.
struct SettingsFile {
  // Member order matters: `path` is built from `dir`, and `store`, declared last, is destroyed
  // before the io_context it was opened with and before the folder.
  TempDir dir;
  fs::path path = dir.path() / std::string(kSettingsStoreFile);
  boost::asio::io_context io;
  std::shared_ptr<shell::KvStore> store;

  // The returned reference is kept alive by `store`. Opening again or resetting `store` can leave
  // an earlier reference dangling, so take a fresh one after either.
  shell::KvStore& open() {
    auto opened = shell::KvStore::open(path, io);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    // The previous store is released only here, after the new one has been opened, so for a moment
    // both exist on the same path.
    store = *opened;
    return *store;
  }
  shell::KvStore& reopen() { return open(); }
};

// Differs from the defaults in each of the six plain fields and in the first and last shortcut, so
// a field lost on the way to disk or back shows up in the comparison.
AppSettings custom() {
  AppSettings s;
  s.audioSource = "mic";
  s.qualityMode = "fast";
  s.alwaysOnTop = false;
  s.autoDeleteDays = 7;
  s.enableNotifications = false;
  s.hasSeenTutorial = true;
  s.shortcuts.listen = "Alt+Shift+L";
  s.shortcuts.suggestion4 = "Alt+4";
  return s;
}

TEST(SettingsStore, FreshInstallationReadsTheDefaultsAndWritesNothing) {
  SettingsFile file;
  EXPECT_EQ(load_app_settings(file.open()), default_app_settings());
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(file.path));
}

TEST(SettingsStore, SavedRecordIsWrittenSortedAndReadBackByTheNextStart) {
  SettingsFile file;
  ASSERT_TRUE(store_app_settings(file.open(), custom()).ok());
  // On disk the keys are in alphabetical order, unlike the declaration order of to_json, and the
  // text ends without a newline.
  EXPECT_EQ(read_text(file.path),
            "{\n"
            "  \"settings\": {\n"
            "    \"alwaysOnTop\": false,\n"
            "    \"audioSource\": \"mic\",\n"
            "    \"autoDeleteDays\": 7,\n"
            "    \"enableNotifications\": false,\n"
            "    \"hasSeenTutorial\": true,\n"
            "    \"qualityMode\": \"fast\",\n"
            "    \"shortcuts\": {\n"
            "      \"answer\": \"CommandOrControl+Shift+I\",\n"
            "      \"context\": \"CommandOrControl+Shift+V\",\n"
            "      \"hide\": \"CommandOrControl+Shift+H\",\n"
            "      \"listen\": \"Alt+Shift+L\",\n"
            "      \"notes\": \"CommandOrControl+Shift+N\",\n"
            "      \"opacity\": \"CommandOrControl+Shift+O\",\n"
            "      \"opacityDown\": \"CommandOrControl+Shift+Down\",\n"
            "      \"opacityUp\": \"CommandOrControl+Shift+Up\",\n"
            "      \"panel\": \"CommandOrControl+Shift+P\",\n"
            "      \"suggestion1\": \"CommandOrControl+1\",\n"
            "      \"suggestion2\": \"CommandOrControl+2\",\n"
            "      \"suggestion3\": \"CommandOrControl+3\",\n"
            "      \"suggestion4\": \"Alt+4\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_app_settings(file.reopen()), custom());
}

TEST(SettingsStore, ASaveReplacesTheRecordWholeAndKeepsOtherMembers) {
  SettingsFile file;
  // Members that do not belong to the settings record, including a null inside one of them, which
  // must survive the saves below.
  write_text(file.path, R"({"macDockAppearance":{"visible":false,"iconPng":null},"other":[1,"two"]})");
  ASSERT_TRUE(store_app_settings(file.open(), custom()).ok());

  // The argument of a later save lacks most fields: they are defaults now,
  // not what was stored before.
  auto partial = read_app_settings(json::parse(R"({"audioSource":"system","shortcuts":{"hide":"Alt+H"}})"));
  ASSERT_TRUE(partial.ok());
  ASSERT_TRUE(store_app_settings(*file.store, *partial).ok());

  // Only `hide` is changed because the saved audioSource, "system", is the default anyway. The
  // "fast" quality mode and the other values of the first save must be gone.
  AppSettings expected;
  expected.shortcuts.hide = "Alt+H";
  EXPECT_EQ(load_app_settings(file.reopen()), expected);
  auto on_disk = json::parse(read_text(file.path));
  EXPECT_EQ(on_disk["macDockAppearance"], json::parse(R"({"visible":false,"iconPng":null})"));
  EXPECT_EQ(on_disk["other"], json::parse(R"([1,"two"])"));
  // The two seeded members plus `settings`.
  EXPECT_EQ(on_disk.size(), 3u);
}

TEST(SettingsStore, AStoredRecordThatDoesNotReadFallsBackWhole) {
  // In the first two records a valid value sits beside the bad one. It must be dropped too:
  // "Alt+L" or "mic" in the result would mean a partial read.
  const char* stored[] = {
      R"({"settings":{"enableNotifications":"yes","shortcuts":{"listen":"Alt+L"}}})",
      R"({"settings":{"autoDeleteDays":-3,"audioSource":"mic"}})",
      R"({"settings":{"shortcuts":{"listen":5}}})",
      R"({"settings":"not a record"})",
      R"({"settings":null})",
  };
  for (const char* content : stored) {
    SCOPED_TRACE(content);
    SettingsFile file;
    write_text(file.path, content);
    EXPECT_EQ(load_app_settings(file.open()), default_app_settings());
    EXPECT_EQ(read_text(file.path), content) << "reading must leave the stored value in place";
  }
}

TEST(SettingsStore, AnInvalidFileStartsEmptyAndTheFirstSaveWritesOnlyTheSettings) {
  SettingsFile file;
  // Cut off in the middle of a value, so the file is not valid JSON at all, unlike the readable
  // files with bad records above.
  write_text(file.path, R"({"settings": {"audioSource": )");
  EXPECT_EQ(load_app_settings(file.open()), default_app_settings());
  ASSERT_TRUE(store_app_settings(*file.store, default_app_settings()).ok());
  auto on_disk = json::parse(read_text(file.path));
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk["settings"], json(to_json(default_app_settings())));
}

// Sets HOME for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    // Copied into a string at once, since the setenv call below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    // An unset HOME is restored as unset, not as an empty string.
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

// A small tmpfs over `dir`, filled to the last byte: a real full disk.
// Mounting needs the superuser; nullopt says why it could not be made.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& dir) : dir_(dir) {
    // The mount hides whatever `dir` already holds until it is undone. The size is small so that
    // filling it takes little time.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    // A lazy unmount detaches the folder even while a file on it is still open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::optional<std::string>& unavailable() const { return why_; }
  void fill() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Runs until a write fails. At 4096 bytes a block, 256k has room for at most 64 blocks.
    while (filler.write(block.data(), block.size())) {
    }
  }
  void free_space() { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::optional<std::string> why_;
};

// A refused save changes nothing: the store still answers what the file
// holds, during the failure and after it, and the next save that can write
// answers its own record. The text names the file from "~", not from the
// user's home folder.
TEST(SettingsStore, ARefusedSaveChangesNothing) {
  struct Case {
    const char* name;
    // Nullopt means that writes now fail; a text is the reason why this machine cannot set the
    // case up.
    std::function<std::optional<std::string>(SettingsFile&, std::unique_ptr<FullDisk>&)> break_writes;
    std::function<void(SettingsFile&, FullDisk*)> mend;
  };
  const Case cases[] = {
      {"the temporary file cannot be made",
       [](SettingsFile& file, std::unique_ptr<FullDisk>&) -> std::optional<std::string> {
         // A directory cannot be opened as a file for writing, not even by the superuser, whom the
         // permission bits would not stop.
         fs::create_directory(file.path.string() + ".tmp");
         return std::nullopt;
       },
       [](SettingsFile& file, FullDisk*) { fs::remove(file.path.string() + ".tmp"); }},
      {"a full disk",
       [](SettingsFile& file, std::unique_ptr<FullDisk>& disk) -> std::optional<std::string> {
         disk = std::make_unique<FullDisk>(file.dir.path());
         if (disk->unavailable()) return disk->unavailable();
         // The store opened before the mount belongs to a file that is now hidden. A new one is
         // opened and saved on the small disk while there is still room, so that there is an old
         // record to keep.
         file.store.reset();
         EXPECT_TRUE(store_app_settings(file.open(), default_app_settings()).ok());
         disk->fill();
         return std::nullopt;
       },
       [](SettingsFile&, FullDisk* disk) { disk->free_space(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFile file;
    // Home is the parent of the temporary folder, so with a folder /tmp/abc the file must be named
    // as ~/abc/ and its file name.
    ScopedHome home(file.dir.path().parent_path());
    ASSERT_TRUE(store_app_settings(file.open(), default_app_settings()).ok());
    // Declared after `file`, so the disk is unmounted before the temporary folder under it is
    // removed.
    std::unique_ptr<FullDisk> disk;
    // The full disk comes last: without the superuser it is skipped.
    if (auto why = c.break_writes(file, disk)) GTEST_SKIP() << "no full disk here (" << *why << ")";
    // Read after the break, because the full disk case has put a different file at this path.
    const std::string before = read_text(file.path);

    auto saved = store_app_settings(*file.store, custom());
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("~/" + fs::relative(file.path, file.dir.path().parent_path()).string()),
              std::string::npos)
        << saved.error();
    EXPECT_EQ(saved.error().find(file.dir.path().string()), std::string::npos) << saved.error();
    // The store's own memory must not hold the refused record either.
    EXPECT_EQ(load_app_settings(*file.store), default_app_settings());
    EXPECT_EQ(read_text(file.path), before);

    // Space again: still the old record until a save that writes.
    c.mend(file, disk.get());
    EXPECT_EQ(load_app_settings(*file.store), default_app_settings());
    ASSERT_TRUE(store_app_settings(*file.store, custom()).ok());
    EXPECT_EQ(load_app_settings(*file.store), custom());
    EXPECT_EQ(load_app_settings(file.reopen()), custom());
    // As a member of `file`, the store would otherwise outlive `disk`; it is dropped while the
    // disk is still mounted.
    file.store.reset();
  }
}

}  // namespace
}  // namespace kiru::settings
