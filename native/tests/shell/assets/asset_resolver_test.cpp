/*
 * Checks how a request path is turned into an embedded file, a status, a content type and headers,
 * and what is logged on the way. Requests run against embedded tables, and the bodies served from
 * the main fixture are compared with its files on disk. Where an entry page exists, paths that
 * match nothing end there with status 200, so a wrong lookup shows in the body and not in the
 * status. Content types and percent-decoding are also tested on their own.
 */
#include "shell/assets/asset_resolver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging/log.h"

KIRU_DECLARE_ASSET_TABLE(kiru_test_fixture);
KIRU_DECLARE_ASSET_TABLE(kiru_test_no_index);
KIRU_DECLARE_ASSET_TABLE(kiru_test_empty);

namespace kiru::assets {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr const char* kOrigin = "app://localhost";

// The leading slash is cut off because joining an absolute path would discard the fixture folder:
// "/index.html" becomes "index.html" below it. The key must not be empty, or substr throws. An
// unreadable file is reported as a failure of its own, so its empty result is not mistaken for an
// empty fixture.
std::vector<std::uint8_t> fixture_bytes(std::string_view key) {
  std::ifstream in(fs::path(KIRU_ASSET_FIXTURE_DIR) / fs::path(key.substr(1)), std::ios::binary);
  EXPECT_TRUE(in) << key;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AssetResponse resolve(const EmbeddedAssetTable& table, std::string path) {
  return resolve_asset(table, AssetRequest{std::move(path), kOrigin});
}

// Collects the debug lines the resolver writes under its log target.
class LogCapture {
 public:
  // The logger outlives this object, so its level is noted before it is set to debug, and the
  // destructor puts it back. The pattern "%v" with an empty line ending leaves the bare message,
  // which lets tests compare whole lines. The buffer keeps the latest 64 lines.
  LogCapture() : logger_(kiru::log::target(kLogTarget)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, ""));
    previous_level_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Takes out only this sink, matched by pointer, so the logger's other sinks stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(previous_level_);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

struct ResolveCase {
  const char* request_path;
  const char* served;  // fixture file that answers
  const char* content_type;
};

TEST(ResolveAsset, ServesTheFileEachPathResolvesTo) {
  // Traced for "/docs/": the trailing slash goes, "/docs" and "/docs.html" are not in the table,
  // and "/docs/index.html" answers. "///about.html" loses one slash and still starts with two, so
  // no key fits. ".." is not resolved: "/assets/../about.html" is looked up as it stands and ends
  // at the entry page, not at about.html.
  const ResolveCase cases[] = {
      // The root and the empty path are the entry page.
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      // One trailing slash is dropped, and only one.
      {"/assets/main-AbCdEf12.js", "/assets/main-AbCdEf12.js", "text/javascript"},
      {"/assets/main-AbCdEf12.js/", "/assets/main-AbCdEf12.js", "text/javascript"},
      {"/assets/main-AbCdEf12.js//", "/index.html", "text/html"},
      // Fallbacks: "<path>.html", then "<path>/index.html", then the entry page.
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/notes", "/index.html", "text/html"},
      {"/favicon.svg", "/index.html", "text/html"},
      {"/assets/missing-12345678.js", "/index.html", "text/html"},
      // Matching is case-sensitive: a path that differs in case reaches the
      // entry page, not the file it resembles.
      {"/About", "/index.html", "text/html"},
      {"/ABOUT.HTML", "/index.html", "text/html"},
      {"/ASSETS/main-AbCdEf12.js", "/index.html", "text/html"},
      {"/assets/main-abcdef12.js", "/index.html", "text/html"},
      // Percent-encoding is decoded before the lookup, including "/".
      {"/sounds/button%2Emp3", "/sounds/button.mp3", "audio/mpeg"},
      {"/sounds/button%2emp3", "/sounds/button.mp3", "audio/mpeg"},
      {"/sounds%2Fbutton.mp3", "/sounds/button.mp3", "audio/mpeg"},
      {"/%61bout", "/about.html", "text/html"},
      {"/caf%C3%A9.txt", "/café.txt", "text/plain"},
      {"/café.txt", "/café.txt", "text/plain"},
      // Latin-1 "é" is not UTF-8: it becomes U+FFFD and matches nothing.
      {"/caf%E9.txt", "/index.html", "text/html"},
      // Malformed escapes stay literal.
      {"/sounds/button.mp3%", "/index.html", "text/html"},
      {"/sounds/button%G1mp3", "/index.html", "text/html"},
      // Only one leading "/" is removed before the key gets its own.
      {"//about.html", "/about.html", "text/html"},
      {"//about", "/about.html", "text/html"},
      {"///about.html", "/index.html", "text/html"},
      {"/%2Fabout.html", "/about.html", "text/html"},
      // No path escapes the table.
      {"/../index.html", "/index.html", "text/html"},
      {"/assets/../about.html", "/index.html", "text/html"},
      // Hidden, empty and incompressible files are served like any other.
      {"/.DS_Store", "/.DS_Store", "application/octet-stream"},
      {"/empty.txt", "/empty.txt", "text/plain"},
      {"/images/noise.bin", "/images/noise.bin", "application/octet-stream"},
  };
  const auto& table = kiru_test_fixture_asset_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request ") + c.request_path);
    const AssetResponse response = resolve(table, c.request_path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_THAT(response.headers, ElementsAre(Pair("Access-Control-Allow-Origin", kOrigin)));
    EXPECT_EQ(response.body, fixture_bytes(c.served)) << "expected " << c.served;
  }
}

TEST(ResolveAsset, AllowsTheRequestingOrigin) {
  // Calls resolve_asset directly, as the helper above sends a fixed origin; a second origin shows
  // that the header repeats what the request carried.
  const auto response =
      resolve_asset(kiru_test_fixture_asset_table(), AssetRequest{"/index.html", "http://127.0.0.1:5173"});
  EXPECT_THAT(response.headers, ElementsAre(Pair("Access-Control-Allow-Origin", "http://127.0.0.1:5173")));
}

TEST(ResolveAsset, LogsEachFallbackAtDebugLevel) {
  const auto& table = kiru_test_fixture_asset_table();
  {
    // Each block has its own capture, so the lines of one request cannot turn up in the
    // expectations of the next.
    LogCapture log;
    resolve(table, "/notes");
    EXPECT_THAT(log.lines(), ElementsAre("Asset `notes` not found; fallback to notes.html",
                                         "Asset `notes` not found; fallback to notes/index.html",
                                         "Asset `notes` not found; fallback to index.html"));
  }
  {
    LogCapture log;
    // The search stops at the first hit: about.html exists, so the later steps leave no line.
    resolve(table, "/about");
    EXPECT_THAT(log.lines(), ElementsAre("Asset `about` not found; fallback to about.html"));
  }
  {
    LogCapture log;
    // One slash is dropped at each end, so "//x/" is logged as `/x`, while "/notes" above is
    // logged without a slash.
    resolve(table, "//x/");
    EXPECT_THAT(log.lines(), ElementsAre("Asset `/x` not found; fallback to /x.html",
                                         "Asset `/x` not found; fallback to /x/index.html",
                                         "Asset `/x` not found; fallback to index.html"));
  }
  {
    LogCapture log;
    resolve(table, "/index.html");
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(ResolveAsset, AnswersWithAnErrorOnlyWhenTheEntryPageIsMissing) {
  // "/app" fails even in the table that holds /app.js, because .js is not among the endings tried.
  // The message names index.html whatever was asked, since that is the last step of the search.
  for (const auto* table : {&kiru_test_no_index_asset_table(), &kiru_test_empty_asset_table()}) {
    for (const char* path : {"/", "", "/index.html", "/notes", "/app"}) {
      SCOPED_TRACE(path);
      const AssetResponse response = resolve(*table, path);
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(response.content_type, "text/plain");
      EXPECT_THAT(response.headers, IsEmpty());
      EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "Asset `index.html` not found");
    }
  }
  // The files that do exist are still served.
  const AssetResponse script = resolve(kiru_test_no_index_asset_table(), "/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(std::string(script.body.begin(), script.body.end()), "export const app = 1;\n");
}

TEST(ContentTypeFor, FollowsTheLastExtensionOfTheFileName) {
  // Only the part after the last dot of the last path segment counts: "main.js.map" is judged by
  // "map", and the dot in "/v1.2/README" belongs to a folder. Letter case is ignored, as PNG and
  // JPEG show, and an unknown, missing or empty ending gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/main-BcIcsXtL.js", "text/javascript"},
      {"/assets/index-Cx0_a-b1.mjs", "text/javascript"},
      {"/assets/main-DCFgrKNF.css", "text/css"},
      {"/assets/KaTeX_Main-Regular-B22Nviop.woff2", "font/woff2"},
      {"/assets/KaTeX_Main-Regular-Dr94JaBh.woff", "font/woff"},
      {"/assets/KaTeX_Main-Regular-ypZvNtVU.ttf", "font/ttf"},
      {"/assets/onig-Bw1m2Y3x.wasm", "application/wasm"},
      {"/images/left-hand.svg", "image/svg+xml"},
      {"/images/victory-screen.PNG", "image/png"},
      {"/images/photo.JPEG", "image/jpeg"},
      {"/assets/main.js.map", "application/json"},
      {"/manifest.json", "application/json"},
      {"/.DS_Store", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PercentDecodeLossy, DecodesEscapesAndReplacesIllFormedUtf8) {
  // An escape needs two hex digits; otherwise its "%" stays, so in "%%41" the first one is kept
  // and %41 becomes "A". Ill-formed bytes become U+FFFD (EF BF BD), one for each longest start of
  // a valid sequence: E2 82 could still have been completed and gives one, while C0 can begin
  // nothing and ED may not be followed by A0, so there each byte counts alone, giving two and
  // three. Explicit lengths keep the NUL decoded from "%00", at which a plain C string would end.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/plain/path", "/plain/path"},
      {"%41%2e%2E%2f", "A../"},
      {"%", "%"},
      {"abc%", "abc%"},
      {"%4", "%4"},
      {"%G1", "%G1"},
      {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%E9", "\xEF\xBF\xBD"},
      {"a%E2%82b", "a\xEF\xBF\xBD" "b"},        // truncated sequence: one replacement
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%80x", "\xEF\xBF\xBD" "x"},
      {std::string_view("%00", 3), std::string_view("\0", 1)},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode_lossy(input), expected) << input;
}

}  // namespace
}  // namespace kiru::assets
