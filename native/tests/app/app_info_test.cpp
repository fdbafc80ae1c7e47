/*
 * Checks that the version, platform and architecture the app reports agree with its build
 * constants and appear in one JSON object with a fixed key order.
 */
#include "app/app_info.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kiru::app_info {
namespace {

namespace fs = std::filesystem;

TEST(AppInfo, AnswersTheValuesOfThisBuild) {
  EXPECT_EQ(get_version(), "1.2.1");
  EXPECT_EQ(get_version(), config::kVersion);
  EXPECT_EQ(get_app_info().dump(),
            fmt::format(R"({{"arch":"{}","platform":"{}","version":"1.2.1"}})", kArch, kPlatform));
#if defined(__linux__) && defined(__x86_64__)
  // The check above builds its text from the same constants as the code, so literal values are
  // compared too on these two platforms.
  EXPECT_EQ(get_platform(), "linux");
  EXPECT_EQ(get_app_info().dump(), R"({"arch":"x86_64","platform":"linux","version":"1.2.1"})");
#elif defined(__APPLE__) && defined(__aarch64__)
  EXPECT_EQ(get_platform(), "macos");
  EXPECT_EQ(get_app_info().dump(), R"({"arch":"aarch64","platform":"macos","version":"1.2.1"})");
#endif
}

}  // namespace
}  // namespace kiru::app_info
