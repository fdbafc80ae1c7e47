/*
 * Each router test sends one command through a real `IpcRouter` with two recording callbacks, one
 * for shell operations and one for application commands, and looks at which was reached and what
 * was answered. Commands of the form `plugin:<area>|<operation>` are held against the standard
 * permission set, the others go to the application, and a remote origin gets neither. A call must
 * end in an answer on every path, which the last test also checks on `Responder` alone.
 */
#include "shell/ipc_router.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kiru::shell {
namespace {

// An empty `answer` means the responder was never settled, which the tests tell apart from a
// rejection. An empty `reached` means neither callback ran.
struct Outcome {
  std::optional<Result<Json>> answer;
  std::string reached;  // "shell:<area>|<op>", "app:<cmd>" or ""
};

// Routes one command with empty arguments and returns what happened. The callbacks write into the
// local `out` by reference, so this relies on the answer arriving before `route` returns.
Outcome route(std::string command, config::OriginKind origin, std::string label = "main",
              bool shell_takes_it = true) {
  static const auto permissions = config::UiPermissionSet::standard();
  Outcome out;
  IpcRouter router(
      permissions,
      [&](ShellOperation op, const Invocation&, Responder& reply) {
        out.reached = fmt::format("shell:{}|{}", op.area, op.operation);
        // The shell callback gets the responder by reference and says with its return value
        // whether it took the operation. When it returns false it leaves the call unsettled, and
        // the router has to answer.
        if (shell_takes_it) reply.resolve("done");
        return shell_takes_it;
      },
      [&](Invocation call, Responder reply) {
        out.reached = "app:" + call.command;
        // Answers with the window label, so a test can see that the caller's label came through
        // the router unchanged.
        reply.resolve(call.window_label);
      });
  router.route(origin, Invocation{command, Json::object(), label},
               Responder([&](Result<Json> r) { out.answer = std::move(r); }));
  return out;
}

TEST(IpcRouter, ShellOperationsFollowThePermissionSet) {
  struct Case {
    std::string command;
    std::string label;
    bool allowed;
  };
  // The allowed cases come from windows with different labels, so the permissions are not tied to
  // `main`. Some refused operations share an area with an allowed one, such as `show` and `close`
  // of `window`, so the area alone does not decide.
  const Case cases[] = {
      {"plugin:window|show", "main", true},
      {"plugin:window|set_size", "detached-note-1f2e", true},
      {"plugin:event|emit_to", "listen", true},
      {"plugin:process|restart", "panel", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:window|close", "main", false},
      {"plugin:window|set_always_on_top", "main", false},
      {"plugin:dialog|save", "main", false},
      {"plugin:process|exit", "main", false},
      {"plugin:store|set", "main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:global-shortcut|register", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = route(c.command, config::OriginKind::Local, c.label);
    ASSERT_TRUE(out.answer.has_value());
    if (c.allowed) {
      EXPECT_TRUE(out.answer->ok());
      // Drops the 7 characters of `plugin:`, so `plugin:window|show` is expected as
      // `shell:window|show`.
      EXPECT_EQ(out.reached, "shell:" + c.command.substr(7));
    } else {
      ASSERT_FALSE(out.answer->ok());
      EXPECT_EQ(out.answer->error(), "Command " + c.command + " not allowed by ACL");
      EXPECT_EQ(out.reached, "");
    }
  }
}

TEST(IpcRouter, PagesOfAnotherOriginReachNothing) {
  // The list holds `plugin:window|show`, which a local page may call, and plain application
  // commands, so the refusal comes from the origin and not from the command.
  for (std::string command : {"plugin:window|show", "plugin:event|listen", "get_version", "quit"}) {
    SCOPED_TRACE(command);
    auto out = route(command, config::OriginKind::Remote);
    ASSERT_TRUE(out.answer.has_value());
    ASSERT_FALSE(out.answer->ok());
    EXPECT_EQ(out.answer->error(), "Command " + command + " not allowed by ACL");
    EXPECT_EQ(out.reached, "");
  }
}

TEST(IpcRouter, ApplicationCommandsGoToTheDispatcherWithTheCallingWindow) {
  auto out = route("get_version", config::OriginKind::Local, "listen");
  EXPECT_EQ(out.reached, "app:get_version");
  ASSERT_TRUE(out.answer && out.answer->ok());
  EXPECT_EQ(out.answer->value(), "listen");
}

TEST(IpcRouter, AllowedOperationNoPluginCarriesOutIsAnsweredNotLeftPending) {
  // This operation passes the permission set; otherwise the answer would be the ACL text and the
  // shell callback would not be asked.
  auto out = route("plugin:menu|popup", config::OriginKind::Local, "main", /*shell_takes_it=*/false);
  ASSERT_TRUE(out.answer.has_value());
  ASSERT_FALSE(out.answer->ok());
  EXPECT_EQ(out.answer->error(), "Command plugin:menu|popup is not supported by this shell");
}

TEST(IpcRouter, ParsesOnlyWellFormedShellOperations) {
  auto op = parse_shell_operation("plugin:window|start_dragging");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->area, "window");
  EXPECT_EQ(op->operation, "start_dragging");
  // One case for each missing piece: the bar, the area, the operation and the `plugin:` prefix.
  for (auto bad : {"plugin:window", "plugin:|show", "plugin:window|", "window|show"})
    EXPECT_FALSE(parse_shell_operation(bad)) << bad;
}

TEST(Responder, AnUnsettledCallIsRejectedWhenDropped) {
  // Declared outside the inner block so that it is still there when the responder's destructor
  // delivers the rejection.
  std::optional<Result<Json>> answer;
  { Responder r([&](Result<Json> a) { answer = std::move(a); }); }
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
}

}  // namespace
}  // namespace kiru::shell
