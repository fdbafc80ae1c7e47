// The application's own table, through the dispatcher as the shell hands
// calls over.

#include "app/command_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/command_harness.h"
#include "shell/ipc_router.h"
#include "shell/shell.h"

namespace kiru::commands {
namespace {

using testing::ok;
using testing::rejected;
using testing::TestHost;

TEST(CommandTable, GetVersionAnswersTheVersionWhateverTheArguments) {
  TestHost host;
  EXPECT_EQ(host.call(command_table(), "get_version"), ok("1.2.1"));
  EXPECT_EQ(host.call(command_table(), "get_version", Json{{"verbose", true}, {"id", nullptr}}), ok("1.2.1"));
}

TEST(CommandTable, NearNamesOfItsCommandsAreNotFound) {
  TestHost host;
  for (const std::string& name : std::vector<std::string>{"Quit", "QUIT", "quit ", "qui", "get_versio", "get_version ",
                                                          "Get_version", "get_not", std::string(30, 'q')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host.call(command_table(), name), rejected(commands::command_not_found(name)));
  }
}

// quit ends the process with status 0 and never answers: an answer would
// end the child with status 3 instead.
TEST(CommandTableDeathTest, QuitEndsTheProcessWithoutAnswering) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestHost host;
        route(command_table(), host.host(), kiru::commands::Invocation{"quit", Json::object(), "main"},
              kiru::commands::Responder([](Result<Json>) { std::_Exit(3); }));
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// quit leaves through the process's one exit, so what is registered to end
// with the process (the system-audio helper) ends with quit too, in order,
// even after a hook that throws.
TEST(CommandTableDeathTest, QuitRunsTheExitHooksFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::add_exit_hook([] { std::fputs("first hook\n", stderr); });
        shell::add_exit_hook([] { throw std::runtime_error("broken hook"); });
        shell::add_exit_hook([] { std::fputs("last hook\n", stderr); });
        TestHost host;
        route(command_table(), host.host(), kiru::commands::Invocation{"quit", Json::object(), "main"},
              kiru::commands::Responder([](Result<Json>) { std::_Exit(3); }));
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "first hook\n(.|\n)*last hook");
}

}  // namespace
}  // namespace kiru::commands
