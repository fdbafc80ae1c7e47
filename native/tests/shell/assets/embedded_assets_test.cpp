/*
 * Checks that embedded asset tables hold just the files of their source folders, and that lookups
 * are exact. Folders are walked on disk, each file's key is rebuilt from its path, and the table
 * must find that key and decode it to the same bytes. Near misses, a hand-made table with a wrong
 * size and empty tables cover the cases where a lookup must come back with nothing.
 */
#include "shell/assets/embedded_assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

KIRU_DECLARE_ASSET_TABLE(kiru_test_fixture);
KIRU_DECLARE_ASSET_TABLE(kiru_test_empty);
KIRU_DECLARE_ASSET_TABLE(kiru_test_many);

namespace kiru::assets {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `folder`, keyed as the table keys it.
std::vector<std::pair<std::string, fs::path>> files_on_disk(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // A file a/b.js below the folder gets the key "/a/b.js"; generic_string keeps "/" as the
      // separator on any platform.
      files.emplace_back("/" + entry.path().lexically_relative(folder).generic_string(), entry.path());
    }
  }
  return files;
}

void expect_table_mirrors_folder(const EmbeddedAssetTable& table, const fs::path& folder) {
  const auto files = files_on_disk(folder);
  // Without files the loop below would check nothing and pass.
  ASSERT_FALSE(files.empty());
  // Equal counts rule out extra entries: each key from disk must find an entry of that very path,
  // so as many entries as files leaves room for no other.
  EXPECT_EQ(table.entries.size(), files.size()) << "every file is embedded, and nothing else";
  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, key);
    const auto bytes = lookup_asset(table, key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, file_bytes(path));
  }
}

TEST(EmbeddedAssetTable, EveryFixtureFileDecodesToItsBytesOnDisk) {
  // Includes the hidden file, the empty file, a non-ASCII name and random
  // bytes that brotli cannot shrink.
  expect_table_mirrors_folder(kiru_test_fixture_asset_table(), KIRU_ASSET_FIXTURE_DIR);
}

TEST(EmbeddedAssetTable, PerfectHashPlacesEveryKeyOfALargeTable) {
  expect_table_mirrors_folder(kiru_test_many_asset_table(), KIRU_ASSET_MANY_DIR);
  const auto& table = kiru_test_many_asset_table();
  // Neighbouring names must not land on one another's entries.
  for (const char* miss : {"/group2/chunk-1.js", "/group1/chunk-8.j", "/group1/chunk-8.jsx", "/group1/chunk-80.js",
                           "group1/chunk-8.js", "/Group1/chunk-8.js"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  // Shows that the misses above are neighbours of a key that does exist.
  ASSERT_NE(table.find("/group1/chunk-8.js"), nullptr);
}

TEST(EmbeddedAssetTable, MatchesOnlyTheExactPath) {
  const auto& table = kiru_test_fixture_asset_table();
  ASSERT_TRUE(lookup_asset(table, "/index.html").has_value());
  for (const char* miss : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/", "//index.html",
                           "/index.html ", "", "/", "/assets", "/assets/main-abcdef12.js"}) {
    EXPECT_FALSE(lookup_asset(table, miss).has_value()) << '"' << miss << '"';
  }
  // A key that differs only after an embedded NUL is a different key.
  EXPECT_FALSE(lookup_asset(table, std::string_view("/index.html\0", 12)).has_value());
}

TEST(EmbeddedAssetTable, DetectsAStreamThatDoesNotMatchItsRecordedSize) {
  const auto& fixture = kiru_test_fixture_asset_table();
  const AssetEntry* script = fixture.find("/assets/main-AbCdEf12.js");
  ASSERT_NE(script, nullptr);
  for (std::uint64_t wrong_size : {script->decoded_size - 1, script->decoded_size + 1}) {
    // Changes a copy, since the fixture table is shared and must keep its true size. One byte too
    // few and one too many are both tried.
    AssetEntry tampered = *script;
    tampered.decoded_size = wrong_size;
    std::uint32_t slot = 0;
    std::uint32_t seed = 0;
    // A one-entry table whose single slot answers every key.
    const EmbeddedAssetTable table{.blob = fixture.blob,
                                   .blob_size = fixture.blob_size,
                                   .entries = {&tampered, 1},
                                   .bucket_seeds = {&seed, 1},
                                   .slots = {&slot, 1}};
    // Makes sure the key is found, so that the failure below comes from the size and not from a
    // missed lookup.
    ASSERT_EQ(table.find(script->path), &tampered);
    EXPECT_FALSE(lookup_asset(table, script->path).has_value()) << wrong_size;
  }
}

TEST(EmbeddedAssetTable, EmptyFolderGivesAnEmptyTable) {
  const auto& table = kiru_test_empty_asset_table();
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.blob_size, 0u);
  EXPECT_EQ(table.find("/index.html"), nullptr);
  EXPECT_FALSE(lookup_asset(table, "").has_value());
  // A default-made table is given no entries, seeds or slots, and find must still answer null.
  EXPECT_EQ(EmbeddedAssetTable{}.find("/index.html"), nullptr);
}

}  // namespace
}  // namespace kiru::assets
