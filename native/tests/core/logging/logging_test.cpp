#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging/log.h"
#include "core/logging/redact.h"
#include "support/temp_files.h"

namespace kiru::log {
namespace {

using kiru::testing::read_text;
using kiru::testing::TempDir;

// Polls for what a background flush makes visible; the deadline only bounds a
// failing run, it is no claim about speed.
bool eventually(const std::function<bool()>& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!seen()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Points every target at a file in a fresh folder, and back at standard output afterwards.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { init(Options{.level = spdlog::level::info, .to_stdout = false, .folder = dir_.path()}); }
  void TearDown() override { init(Options{}); }
  std::string text() const { return read_text(dir_ / "kiru.log"); }

  TempDir dir_;
};

TEST_F(LogFile, WritesUtcLinesInTheProductFormatAndDropsDebug) {
  target("app_lib::shortcuts")->warn("Failed to register default shortcut '{}' ({}): {}", "listen", "Ctrl+L", "busy");
  target("app_lib")->debug("not written");
  target("app_lib")->info("token=abc123 and Bearer eyJhbGciOi.eyJzdWIiOjF9.c2ln");
  flush();

  const auto lines = lines_of(text());
  ASSERT_EQ(lines.size(), 2u) << text();
  std::regex warn_line(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::shortcuts\]\[WARN\] Failed to register default shortcut 'listen' \(Ctrl\+L\): busy$)");
  EXPECT_TRUE(std::regex_match(lines[0], warn_line)) << lines[0];
  EXPECT_NE(lines[1].find("[app_lib][INFO] token=[REDACTED] and Bearer [REDACTED]"), std::string::npos) << lines[1];

  // The time stamp is UTC.
  std::time_t now = std::time(nullptr);
  char utc_day[16];
  std::strftime(utc_day, sizeof utc_day, "[%Y-%m-%d]", std::gmtime(&now));
  EXPECT_EQ(lines[0].substr(0, 12), utc_day);
}

TEST_F(LogFile, LinesReachTheFileWhileTheLoggerLives) {
  // An info line is flushed in the background, without any call of ours.
  target("app_lib")->info("first info line");
  EXPECT_TRUE(eventually([&] { return text().find("first info line") != std::string::npos; })) << text();

  // A warning or an error is on disk when the call returns.
  target("app_lib")->warn("a warning");
  EXPECT_NE(text().find("[app_lib][WARN] a warning"), std::string::npos) << text();
  target("app_lib::other")->error("an error");
  EXPECT_NE(text().find("[app_lib::other][ERROR] an error"), std::string::npos) << text();
}

TEST_F(LogFile, LongMessagesAreCutBeforeTheyAreWritten) {
  const std::string link = "kiru://auth?code=" + std::string(60'000 - 17, 'c');
  target("app_lib")->warn("Deep link reçu: {}", link);
  target("app_lib")->warn("{}", std::string(10'000'000, 'x'));

  const auto lines = lines_of(text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] Deep link reçu: kiru://auth?[REDACTED] [line cut: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("ccc"), std::string::npos);
  for (const auto& line : lines) {
    EXPECT_LT(line.size(), kMaxLineBytes + 100);
    EXPECT_TRUE(line.ends_with(" more bytes]")) << line.substr(line.size() - 40);
  }
}

TEST(Redact, MasksSecretsAndKeepsTheRest) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"deep link kiru://auth?token=abc&state=1 received", "deep link kiru://auth?[REDACTED] received"},
      {"deep link kiru://auth?code=123456", "deep link kiru://auth?[REDACTED]"},
      {"Authorization: Bearer sk-live_abc.def", "Authorization: Bearer [REDACTED]"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nature_1 end", "jwt [REDACTED] end"},
      {"GET /api/x?session_token=s3cr3t&limit=5", "GET /api/x?session_token=[REDACTED]&limit=5"},
      {R"(body {"refresh_token":"r-1","name":"n"})", R"(body {"refresh_token":"[REDACTED]","name":"n"})"},
      {"password: hunter2", "password: [REDACTED]"},
      {"[realtime][start] stage=websocket outcome=connecting", "[realtime][start] stage=websocket outcome=connecting"},
      {"backend error code: QUOTA_EXCEEDED (402)", "backend error code: QUOTA_EXCEEDED (402)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.line), c.expected) << c.line;
}

// A code is a secret only as a query pair of a link; our own log lines name
// error codes the same way and keep them.
TEST(Redact, ACodeIsMaskedOnlyAsALinksQueryPair) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"[realtime][start] stage=mint outcome=rejected status=429 code=RATE_LIMIT_EXCEEDED",
       "[realtime][start] stage=mint outcome=rejected status=429 code=RATE_LIMIT_EXCEEDED"},
      {"outcome=failed\tcode=UNAUTHORIZED", "outcome=failed\tcode=UNAUTHORIZED"},
      {"x;code=9", "x;code=9"},
      {"https://example.test/cb?code=abc123&state=s", "https://example.test/cb?code=[REDACTED]&state=s"},
      {"https://example.test/cb?state=s&CODE=abc123", "https://example.test/cb?state=s&CODE=[REDACTED]"},
      // A deep link's one-time code, wherever it stands in the query.
      {"opened kiru://auth/callback?code=123456", "opened kiru://auth/callback?[REDACTED]"},
      {"opened kiru://auth/callback?state=1&code=123456", "opened kiru://auth/callback?[REDACTED]"},
      {"kiru:x code=1 kiru://a?code=2", "kiru:x code=1 kiru://a?[REDACTED]"},
      // The other names still count after white space and ";".
      {"sent auth_code=abc", "sent auth_code=[REDACTED]"},
      {"x;key=abc", "x;key=[REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.line), c.expected) << c.line;
}

// Each rule at the edges of a line, next to another secret, in other cases,
// and the texts that only look like one.
TEST(Redact, EdgesNeighboursAndNearMissesOfEachRule) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      // Deep links: the query is masked up to white space or a quote.
      {"kiru://auth?token=abc", "kiru://auth?[REDACTED]"},
      {"KIRU://auth?x=1", "KIRU://auth?[REDACTED]"},
      {"kiru:?", "kiru:?[REDACTED]"},
      {"open 'kiru://auth?code=1' now", "open 'kiru://auth?[REDACTED]' now"},
      {"kiru://a?x kiru://b?y", "kiru://a?[REDACTED] kiru://b?[REDACTED]"},
      {"kiru://auth#frag?token=a", "kiru://auth#frag?token=[REDACTED]"},
      {"kiru://auth", "kiru://auth"},
      // Bearer values, and "=" padding.
      {"Bearer abc", "Bearer [REDACTED]"},
      {"bearer\tabc==", "bearer\t[REDACTED]"},
      {"BEARER x", "BEARER [REDACTED]"},
      {"Bearer a Bearer b", "Bearer [REDACTED] Bearer [REDACTED]"},
      {"Bearer abc=,token=x", "Bearer [REDACTED],token=[REDACTED]"},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer "},
      {"Bearer !x", "Bearer !x"},
      {"Bearerabc", "Bearerabc"},
      // JWTs: three segments, the first two of four characters or more.
      {"eyJabcd.efgh.i", "[REDACTED]"},
      {"id EYJabcd.efgh.i", "id [REDACTED]"},
      {"eyJaaaa.bbbb.c eyJdddd.eeee.f", "[REDACTED] [REDACTED]"},
      {"eyJaaaa.bbbb.cccc.dddd", "[REDACTED].dddd"},
      {"eyJabc.efgh.i", "eyJabc.efgh.i"},
      {"eyJabcd.efg.i", "eyJabcd.efg.i"},
      {"eyJabcd.efgh.", "eyJabcd.efgh."},
      {"eyJabcd.efgh", "eyJabcd.efgh"},
      // Query pairs need a separator before the name.
      {"?token=a&code=b", "?token=[REDACTED]&code=[REDACTED]"},
      {"&KEY=v&api_key=w;x", "&KEY=[REDACTED]&api_key=[REDACTED]"},
      {";token=v", ";token=[REDACTED]"},
      {" code=123", " code=123"},
      {"code=123", "code=123"},
      {"?tokens=a", "?tokens=a"},
      {"?monkey=a", "?monkey=a"},
      {"?token=", "?token="},
      {"?token=&x", "?token=&x"},
      // Named values, in text and JSON, also at the end of a longer name.
      {"token=abc", "token=[REDACTED]"},
      {R"({"api_key":"k1","secret":"s2"})", R"({"api_key":"[REDACTED]","secret":"[REDACTED]"})"},
      {"mysecret=abc", "mysecret=[REDACTED]"},
      {"secret = x", "secret = [REDACTED]"},
      {R"("Password" : "p1"})", R"("Password" : "[REDACTED]"})"},
      {"secretary: Bob", "secretary: Bob"},
      {"password reset", "password reset"},
      {"token:", "token:"},
      {R"("token": "")", R"("token": "")"},
      // The rules apply one after the other, each to the previous one's output.
      {"kiru:token=#,?x", "kiru:token=[REDACTED],?x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.line), c.expected) << c.line;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Long runs of what almost matches: a scanner that looked again from every
// start would take hours over these; a regex engine would overflow its stack.
TEST(Redact, MegabytesOfNearMissesAreLeftAsTheyAre) {
  for (std::string_view unit : {"kiru:", "eyJ", "eyJaa.", "Bearer !", "?token", "token \"", "secret", "a"}) {
    const std::string line = repeated(unit, 2'000'000);
    const std::string out = redact(line);
    EXPECT_EQ(out.size(), line.size()) << unit;
    EXPECT_TRUE(out == line) << unit;
  }
  // And the same length of matches, one after the other.
  const std::string pairs = repeated("&token=abc", 2'000'000);
  EXPECT_EQ(redact(pairs), repeated("&token=[REDACTED]", pairs.size() / 10 * 17));
}

TEST(RedactLine, CutsLongLinesBetweenWordsWithAMarker) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      // Up to the limit a line is only redacted.
      {"token=abcdefghijklmnopqrstuvwxyz", "token=[REDACTED]"},
      {std::string(32, ' '), std::string(32, ' ')},
      // Longer: cut at the limit, redacted, then marked.
      {std::string(32, ' ') + "!", std::string(32, ' ') + " [line cut: 1 more bytes]"},
      // Never in the middle of a word: a JWT cut there would no longer be seen as one.
      {"id " + std::string(20, ' ') + "eyJhbGciOi.eyJzdWIiOjF9.c2ln", "id " + std::string(20, ' ') + " [line cut: 28 more bytes]"},
      {"deep link kiru://auth?code=123456789012345", "deep link kiru://auth?[REDACTED] [line cut: 15 more bytes]"},
      {std::string(40, 'a'), " [line cut: 40 more bytes]"},
      // Nor inside a UTF-8 sequence ("é" is two bytes, the cut falls between them).
      {std::string(31, ' ') + "\xC3\xA9!", std::string(31, ' ') + " [line cut: 3 more bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_line(c.line, 32), c.expected) << c.line;
}

TEST(RedactLine, SixtyThousandCharacterLinkAndTenMegabyteLine) {
  const std::string link = "Deep link reçu: kiru://auth?code=" + std::string(60'000, 'c');
  const std::string out = redact_line(link);
  EXPECT_TRUE(out.starts_with("Deep link reçu: kiru://auth?[REDACTED] [line cut: ")) << out.substr(0, 80);
  EXPECT_LE(out.size(), kMaxLineBytes + 40);

  const std::string big = repeated("GET /x?token=S3CRET&a=b eyJhbGciOi.eyJzdWIiOjF9.c2ln Bearer T0KEN ", 10'000'000);
  const std::string cut = redact_line(big);
  EXPECT_LE(cut.size(), 2 * kMaxLineBytes);
  EXPECT_TRUE(cut.ends_with(" more bytes]"));
  for (const char* secret : {"S3CRET", "eyJ", "T0KEN"}) EXPECT_EQ(cut.find(secret), std::string::npos) << secret;
  EXPECT_NE(cut.find("GET /x?token=[REDACTED]&a=b [REDACTED] Bearer [REDACTED] "), std::string::npos);
}

}  // namespace
}  // namespace kiru::log
