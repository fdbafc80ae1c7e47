#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/logging/log.h"
#include "core/logging/redact.h"

namespace kiru::log {
namespace {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Logging, WritesUtcLinesInTheProductFormatAndDropsDebug) {
  auto folder = std::filesystem::temp_directory_path() / ("kiru-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  init(Options{.level = spdlog::level::info, .to_stdout = false, .folder = folder});
  target("app_lib::shortcuts")->warn("Failed to register default shortcut '{}' ({}): {}", "listen", "Ctrl+L", "busy");
  target("app_lib")->debug("not written");
  target("app_lib")->info("token=abc123 and Bearer eyJhbGciOi.eyJzdWIiOjF9.c2ln");
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });

  std::string text = read_all(folder / "kiru.log");
  std::regex warn_line(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::shortcuts\]\[WARN\] Failed to register default shortcut 'listen' \(Ctrl\+L\): busy$)");
  std::istringstream lines(text);
  std::string first, second, extra;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(std::regex_match(first, warn_line)) << first;
  EXPECT_NE(second.find("[app_lib][INFO] token=[REDACTED] and Bearer [REDACTED]"), std::string::npos) << second;
  EXPECT_FALSE(std::getline(lines, extra)) << "debug line was written: " << extra;

  // The time stamp is UTC.
  std::time_t now = std::time(nullptr);
  char utc_day[16];
  std::strftime(utc_day, sizeof utc_day, "[%Y-%m-%d]", std::gmtime(&now));
  EXPECT_EQ(first.substr(0, 12), utc_day);

  init(Options{});
  std::filesystem::remove_all(folder);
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

}  // namespace
}  // namespace kiru::log
