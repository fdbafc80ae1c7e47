// A link opened through the desktop's handler for its scheme: a desktop entry
// of the test's own, found through XDG folders of the test's own.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/platform/child_environment.h"
#include "shell/platform/desktop.h"

namespace kiru::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenUri, TheHandlerGetsTheAddressAndTheEnvironmentAsTheUserHadIt) {
  std::string tmpl = (fs::temp_directory_path() / "open-uri-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path record = dir / "record";
  const fs::path handler = dir / "handler.sh";
  std::ofstream(handler) << fmt::format(
      "#!/bin/sh\n{{ printf 'arg=%s\\n' \"$1\"; env | grep '^KIRU_ENV_' | sort; }} > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
      record.string());
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(dir / "data/applications");
  fs::create_directories(dir / "config");
  std::ofstream(dir / "data/applications/kiru-test-handler.desktop")
      << fmt::format("[Desktop Entry]\nType=Application\nName=Test handler\nExec={} %u\nMimeType=x-scheme-handler/kiru-test;\n",
                     handler.string());
  std::ofstream(dir / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/kiru-test=kiru-test-handler.desktop\n";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);
  // GIO announces a launch on the session bus. With none, it would start one
  // for the X display, where the tests that run beside this one would find
  // it; a bus address that leads nowhere keeps it from that.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  ::unsetenv("DISPLAY");

  ::setenv("KIRU_ENV_CHANGED", "user", 1);
  ::setenv("KIRU_ENV_KEPT", "user", 1);
  set_for_web_processes("KIRU_ENV_CHANGED", "web");
  set_for_web_processes("KIRU_ENV_ADDED", "web");

  auto opened = open_uri("kiru-test://page?a=1");
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::stringstream seen;
  seen << std::ifstream(record).rdbuf();
  EXPECT_EQ(seen.str(), "arg=kiru-test://page?a=1\nKIRU_ENV_CHANGED=user\nKIRU_ENV_KEPT=user\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kiru::platform
