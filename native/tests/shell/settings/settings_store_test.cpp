#include "shell/settings/settings_store.h"

#include <fstream>
#include <sstream>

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
  TempDir dir;
  fs::path path = dir.path() / std::string(kSettingsStoreFile);
  boost::asio::io_context io;
  std::shared_ptr<shell::KvStore> store;

  shell::KvStore& open() {
    auto opened = shell::KvStore::open(path, io);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    store = *opened;
    return *store;
  }
  shell::KvStore& reopen() { return open(); }
};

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
  EXPECT_FALSE(fs::exists(file.path));
}

TEST(SettingsStore, SavedRecordIsWrittenSortedAndReadBackByTheNextStart) {
  SettingsFile file;
  ASSERT_TRUE(store_app_settings(file.open(), custom()).ok());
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
  write_text(file.path, R"({"macDockAppearance":{"visible":false,"iconPng":null},"other":[1,"two"]})");
  ASSERT_TRUE(store_app_settings(file.open(), custom()).ok());

  // The argument of a later save lacks most fields: they are defaults now,
  // not what was stored before.
  auto partial = read_app_settings(json::parse(R"({"audioSource":"system","shortcuts":{"hide":"Alt+H"}})"));
  ASSERT_TRUE(partial.ok());
  ASSERT_TRUE(store_app_settings(*file.store, *partial).ok());

  AppSettings expected;
  expected.shortcuts.hide = "Alt+H";
  EXPECT_EQ(load_app_settings(file.reopen()), expected);
  auto on_disk = json::parse(read_text(file.path));
  EXPECT_EQ(on_disk["macDockAppearance"], json::parse(R"({"visible":false,"iconPng":null})"));
  EXPECT_EQ(on_disk["other"], json::parse(R"([1,"two"])"));
  EXPECT_EQ(on_disk.size(), 3u);
}

TEST(SettingsStore, AStoredRecordThatDoesNotReadFallsBackWhole) {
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
  write_text(file.path, R"({"settings": {"audioSource": )");
  EXPECT_EQ(load_app_settings(file.open()), default_app_settings());
  ASSERT_TRUE(store_app_settings(*file.store, default_app_settings()).ok());
  auto on_disk = json::parse(read_text(file.path));
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk["settings"], json(to_json(default_app_settings())));
}

TEST(SettingsStore, AfterAFailedSaveTheNewValuesAreStillAnswered) {
  SettingsFile file;
  ASSERT_TRUE(store_app_settings(file.open(), default_app_settings()).ok());
  const std::string before = read_text(file.path);
  fs::create_directory(file.path.string() + ".tmp");  // the write cannot happen

  auto saved = store_app_settings(*file.store, custom());
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find(file.path.string()), std::string::npos) << saved.error();
  EXPECT_EQ(load_app_settings(*file.store), custom());
  EXPECT_EQ(read_text(file.path), before);
}

}  // namespace
}  // namespace kiru::settings
