// The dispatcher as pages call it: a command name and a JSON object. The
// rows below carry real command names and parameter lists; their handlers
// echo what they were given, so each case shows exactly what reached the
// handler or which text the page received instead.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.h"
#include "shell/command_params.h"
#include "support/command_harness.h"
#include "windows/dock_window_arg.h"
#include "core/runtime/runtime.h"
#include "shell/ipc_router.h"
#include "core/state/guarded.h"

namespace kiru::commands {

// Records of the fixture, read like the application's own.
struct ChatMessage {
  std::string role;
  std::string content;
  // A message may leave this out. The reader then gives an empty optional and the echo shows null,
  // as in `["user","hi",null]`.
  std::optional<std::string> name;
};
// The `stream_chat` row reads its vector elements through this specialisation, so it has to be
// declared before the table below instantiates the reader for `ChatMessage`.
template <>
struct ArgType<ChatMessage> {
  using value_type = ChatMessage;
  static Result<ChatMessage> read(const Json& value) {
    // The quoted type text appears in the error for an element that is not an object: `"hi"`
    // answers `expected struct ChatMessage`. An object without `content` answers ``missing field
    // `content` `` instead, and a key not listed here, such as `extra`, is ignored.
    return read_record<ChatMessage>(value, "struct ChatMessage", field("role", &ChatMessage::role),
                                    field("content", &ChatMessage::content), field("name", &ChatMessage::name));
  }
};

struct PanelSettings {
  std::string theme;
  std::size_t max_notes = 0;
};
template <>
struct ArgType<PanelSettings> {
  using value_type = PanelSettings;
  static Result<PanelSettings> read(const Json& value) {
    // The error text says `struct AppSettings`, not the C++ name, and the cases below compare it
    // word for word. The JSON key `maxNotes` also differs from the member name. Naming `Size`
    // picks the reader for the count, so -2 answers `expected usize`.
    return read_record<PanelSettings>(value, "struct AppSettings", field("theme", &PanelSettings::theme),
                                      field<Size>("maxNotes", &PanelSettings::max_notes));
  }
};

namespace {

using testing::Answer;
using testing::ok;
using testing::rejected;
using testing::TestHost;

// Empty types are enough here, because a row asks for its state by type. `NotesDb` and `ResumeDb`
// must stay distinct types, or registering one would satisfy rows that ask for the other.
struct NotesDb {};
struct ResumeDb {};

// Declared ahead of the templates on purpose: ordinary lookup inside a template sees just the
// overloads declared before it, and argument-dependent lookup does not search this unnamed
// namespace. Without these two lines the vector overload would send a `ChatMessage` to the generic
// overload and its `Json(value)`.
Json echo_one(const ChatMessage& m);
Json echo_one(const PanelSettings& s);
// A non-template overload wins over the generic template for the same argument, so a window is
// echoed by its name, `"listen"`, and not as an enum value.
Json echo_one(windows::DockWindow w) { return std::string(windows::dock_window_name(w)); }

// The fallback for plain values such as strings, numbers and booleans. The overloads for
// optionals, vectors and managed state are more specialised, so they are chosen over this one
// where they match.
template <class T>
Json echo_one(const T& value) {
  return Json(value);
}
template <class T>
Json echo_one(const std::optional<T>& value) {
  // An absent key and an explicit null both end up here as an empty optional, so the echo cannot
  // tell them apart. `Json(nullptr)` gives both branches of the conditional the same type.
  return value ? echo_one(*value) : Json(nullptr);
}
template <class T>
Json echo_one(const std::vector<T>& values) {
  // Starting from an explicit array makes an empty vector echo as `[]`. A default `Json` would
  // stay null when nothing is pushed.
  Json out = Json::array();
  for (const auto& v : values) out.push_back(echo_one(v));
  return out;
}
template <class T>
Json echo_one(const Managed<T>&) {
  // State has no JSON form, so a fixed word marks its place. A row with state and one id echoes
  // `["state","n1"]`, which shows that the state parameter was filled and where it stands.
  return "state";
}

// The braces build a JSON array, not an object, because the elements are not two-item arrays that
// begin with a string. The name goes through `echo_one` so that a missing one becomes null.
Json echo_one(const ChatMessage& m) { return {m.role, m.content, echo_one(m.name)}; }
Json echo_one(const PanelSettings& s) { return {s.theme, s.max_notes}; }

// Answers the array of what it received, in order.
constexpr auto kEcho = [](auto&&... values) {
  // The fold over the comma operator runs from left to right, so the array follows the parameter
  // order. The result is an array even for a single value: `validate_token` with `abc` echoes
  // `["abc"]`.
  Json out = Json::array();
  (out.push_back(echo_one(values)), ...);
  return out;
};

using enum Mode;
using std::optional;
using std::string;

// One generic handler serves all these rows, so what differs between them is the name, the mode
// and the parameter list. Keys are spelled as the page sends them. An `optional` parameter accepts
// a missing key, while a plain one is refused without it. For example, `cleanup_old_notes` with
// `autoDeleteDays` -1 echoes `["state",-1]`.
const auto kMirror = make_table(
    command<"get_notes", Sync>(kEcho, state<NotesDb>("state")),
    command<"delete_note", Sync>(kEcho, state<NotesDb>("state"), arg<string>("id")),
    command<"filter_notes", Sync>(kEcho, state<NotesDb>("state"), arg<optional<string>>("noteType"),
                                  arg<optional<string>>("status")),
    command<"cleanup_old_notes", Sync>(kEcho, state<NotesDb>("state"), arg<std::int64_t>("autoDeleteDays")),
    command<"get_ask_document_context", Sync>(kEcho, state<ResumeDb>("state"), arg<Size>("maxCharacters")),
    command<"start_screen_watch", Sync>(kEcho, arg<optional<std::uint32_t>>("monitorId")),
    command<"capture_chat_frame", Async>(kEcho, arg<optional<std::uint32_t>>("monitorId"),
                                         arg<optional<std::uint64_t>>("maxAgeMs")),
    command<"set_notch_interactive", Sync>(kEcho, arg<bool>("interactive")),
    command<"hud_drag_start", Sync>(kEcho, arg<double>("mouseX"), arg<double>("mouseY")),
    command<"dock_drag_end", Sync>(kEcho, arg<windows::DockWindow>("window")),
    command<"stream_chat", Async>(kEcho, arg<std::vector<ChatMessage>>("messages"), arg<optional<string>>("model"),
                                  arg<optional<string>>("feature"), arg<string>("token")),
    command<"save_settings", Sync>(kEcho, arg<PanelSettings>("settings")),
    command<"validate_token", Async>(kEcho, arg<string>("token")));

// The check takes the table's type alone, so a row that disagrees with the catalogue stops the
// build instead of failing a test at run time. A changed row above therefore has to match the
// catalogue as well.
static_assert(agrees_with_catalogue<decltype(kMirror)>());

class DispatchTest : public ::testing::Test {
 protected:
  // Both states are registered before each test body, so a failure in these tests comes from the
  // arguments. Tests about missing state use plain `TEST` with their own `TestHost`, which skips
  // this step.
  void SetUp() override {
    (void)host.registry.manage_new<NotesDb>();
    (void)host.registry.manage_new<ResumeDb>();
  }
  std::string call(std::string name, Json args) { return host.call(kMirror, std::move(name), std::move(args)); }
  // GoogleTest builds a new fixture object for each test, so registrations do not carry over from
  // one test to the next.
  TestHost host;
};

// Adds the prefix that argument errors share. Key `id`, command `delete_note` and some inner text
// give ``invalid args `id` for command `delete_note`: `` followed by that text, wrapped as a
// rejection.
std::string invalid(const string& key, const string& command, const string& inner) {
  return rejected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner));
}

TEST_F(DispatchTest, ArgumentErrorsAnswerTheirExactTexts) {
  struct Case {
    string command;
    string args;  // as a page sends it
    string key;
    // Just the part after the shared prefix; `invalid()` puts the key and the command in front of
    // it.
    string inner;
  };
  // The number rows depend on how JSON text is parsed. 30.0 and 3e1 both become floating point and
  // print as `30.0`, so neither passes for an integer even though the value is whole.
  // 9223372036854775808 (2^63) still fits an unsigned 64-bit integer, so it is an integer of the
  // wrong value for i64. 18446744073709551616 (2^64) fits no 64-bit integer, becomes floating
  // point, and is reported as the wrong type. A null `id` and a missing `id` also get different
  // texts.
  const Case cases[] = {
      {"delete_note", R"({})", "id", "command delete_note missing required key id"},
      {"delete_note", R"({"id": null})", "id", "invalid type: null, expected a string"},
      {"delete_note", R"({"id": 12})", "id", "invalid type: integer `12`, expected a string"},
      {"delete_note", R"({"id": ["n1"]})", "id", "invalid type: sequence, expected a string"},
      {"delete_note", R"({"ID": "n1"})", "id", "command delete_note missing required key id"},
      {"cleanup_old_notes", R"({"autoDeleteDays": 7.5})", "autoDeleteDays",
       "invalid type: floating point `7.5`, expected i64"},
      {"cleanup_old_notes", R"({"autoDeleteDays": 30.0})", "autoDeleteDays",
       "invalid type: floating point `30.0`, expected i64"},
      {"cleanup_old_notes", R"({"autoDeleteDays": 3e1})", "autoDeleteDays",
       "invalid type: floating point `30.0`, expected i64"},
      {"cleanup_old_notes", R"({"autoDeleteDays": "30"})", "autoDeleteDays",
       R"(invalid type: string "30", expected i64)"},
      {"cleanup_old_notes", R"({"autoDeleteDays": true})", "autoDeleteDays",
       "invalid type: boolean `true`, expected i64"},
      {"cleanup_old_notes", R"({"autoDeleteDays": 9223372036854775808})", "autoDeleteDays",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"get_ask_document_context", R"({"maxCharacters": -1})", "maxCharacters",
       "invalid value: integer `-1`, expected usize"},
      {"get_ask_document_context", R"({"maxCharacters": 18446744073709551616})", "maxCharacters",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
      {"start_screen_watch", R"({"monitorId": 4294967296})", "monitorId",
       "invalid value: integer `4294967296`, expected u32"},
      {"start_screen_watch", R"({"monitorId": -1})", "monitorId", "invalid value: integer `-1`, expected u32"},
      {"start_screen_watch", R"({"monitorId": "1"})", "monitorId", R"(invalid type: string "1", expected u32)"},
      {"capture_chat_frame", R"({"maxAgeMs": -5})", "maxAgeMs", "invalid value: integer `-5`, expected u64"},
      {"capture_chat_frame", R"({"maxAgeMs": 1.5})", "maxAgeMs", "invalid type: floating point `1.5`, expected u64"},
      {"set_notch_interactive", R"({"interactive": "yes"})", "interactive",
       R"(invalid type: string "yes", expected a boolean)"},
      {"set_notch_interactive", R"({"interactive": 1})", "interactive",
       "invalid type: integer `1`, expected a boolean"},
      {"set_notch_interactive", R"({"interactive": null})", "interactive", "invalid type: null, expected a boolean"},
      {"hud_drag_start", R"({"mouseX": "1", "mouseY": 2})", "mouseX", R"(invalid type: string "1", expected f64)"},
      // The first parameter that fails answers; the later ones are not read.
      {"hud_drag_start", R"({"mouseX": {}, "mouseY": "b"})", "mouseX", "invalid type: map, expected f64"},
      {"hud_drag_start", R"({"mouseX": 1})", "mouseY", "command hud_drag_start missing required key mouseY"},
      {"dock_drag_end", R"({"window": "notes"})", "window",
       "unknown variant `notes`, expected one of `context`, `input`, `listen`"},
      {"dock_drag_end", R"({"window": "Listen"})", "window",
       "unknown variant `Listen`, expected one of `context`, `input`, `listen`"},
      {"dock_drag_end", R"({"window": 2})", "window", "invalid type: integer `2`, expected enum DockWindow"},
      {"filter_notes", R"({"noteType": 3})", "noteType", "invalid type: integer `3`, expected a string"},
      {"stream_chat", R"({"messages": {}, "token": "t"})", "messages", "invalid type: map, expected a sequence"},
      {"stream_chat", R"({"messages": [{"role": "user"}], "token": "t"})", "messages", "missing field `content`"},
      {"stream_chat", R"({"messages": [{"role": "user", "content": 5}], "token": "t"})", "messages",
       "invalid type: integer `5`, expected a string"},
      {"stream_chat", R"({"messages": ["hi"], "token": "t"})", "messages",
       R"(invalid type: string "hi", expected struct ChatMessage)"},
      {"stream_chat", R"({"messages": [], "model": 4, "token": "t"})", "model",
       "invalid type: integer `4`, expected a string"},
      {"stream_chat", R"({"messages": []})", "token", "command stream_chat missing required key token"},
      {"save_settings", R"({"settings": "dark"})", "settings",
       R"(invalid type: string "dark", expected struct AppSettings)"},
      {"save_settings", R"({"settings": {"theme": "dark", "maxNotes": -2}})", "settings",
       "invalid value: integer `-2`, expected usize"},
      {"validate_token", R"({})", "token", "command validate_token missing required key token"},
  };
  for (const auto& c : cases) {
    // The rows share one expectation line, so the trace is what tells which command and arguments
    // failed.
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, Json::parse(c.args)), invalid(c.key, c.command, c.inner));
  }
}

TEST_F(DispatchTest, AcceptedArgumentsReachTheHandlerAsSent) {
  struct Case {
    string command;
    string args;
    string received;  // the handler's echo
  };
  // The largest values here sit one below rows that the previous test expects to be refused:
  // 4294967295 for u32, 9223372036854775807 for i64 and 18446744073709551615 for usize. In the
  // `stream_chat` row the outer array holds the four parameters, the first of them is the list of
  // messages, and the two nulls are the absent `model` and `feature`.
  const Case cases[] = {
      {"delete_note", R"({"id": "n1"})", R"(["state","n1"])"},
      {"delete_note", R"({"id": ""})", R"(["state",""])"},
      // Keys the handler does not read are ignored.
      {"get_notes", R"({"limit": 5, "id": null})", R"(["state"])"},
      {"filter_notes", R"({})", R"(["state",null,null])"},
      {"filter_notes", R"({"noteType": null, "status": "done"})", R"(["state",null,"done"])"},
      {"cleanup_old_notes", R"({"autoDeleteDays": -1})", R"(["state",-1])"},
      {"cleanup_old_notes", R"({"autoDeleteDays": -9223372036854775808})", R"(["state",-9223372036854775808])"},
      {"cleanup_old_notes", R"({"autoDeleteDays": 9223372036854775807})", R"(["state",9223372036854775807])"},
      {"get_ask_document_context", R"({"maxCharacters": 0})", R"(["state",0])"},
      {"get_ask_document_context", R"({"maxCharacters": 18446744073709551615})", R"(["state",18446744073709551615])"},
      {"start_screen_watch", R"({"monitorId": 4294967295})", R"([4294967295])"},
      {"start_screen_watch", R"({})", R"([null])"},
      {"capture_chat_frame", R"({"monitorId": 0, "maxAgeMs": null})", R"([0,null])"},
      {"set_notch_interactive", R"({"interactive": false})", R"([false])"},
      // float64 takes any number, whole ones included.
      {"hud_drag_start", R"({"mouseX": 3, "mouseY": -0.5})", R"([3.0,-0.5])"},
      {"dock_drag_end", R"({"window": "listen"})", R"(["listen"])"},
      {"stream_chat", R"({"messages": [{"role": "user", "content": "hi", "extra": 1}], "token": "t"})",
       R"([[["user","hi",null]],null,null,"t"])"},
      {"save_settings", R"({"settings": {"theme": "dark", "maxNotes": 7}})", R"([["dark",7]])"},
      {"validate_token", R"({"token": "abc"})", R"(["abc"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // The expected text is parsed and passed through `ok`, so spacing in the table above does not
    // matter, but the kind of number does: `mouseX` 3 arrives as a double and is written as 3.0.
    EXPECT_EQ(call(c.command, Json::parse(c.args)), ok(Json::parse(c.received)));
  }
}

// An array or a bare string is treated like an object without keys, not as an error of its own. A
// required parameter then reports its missing key, while optional ones read as null.
TEST_F(DispatchTest, PayloadThatIsNotAnObjectLacksEveryKey) {
  EXPECT_EQ(call("delete_note", Json::array({"n1"})),
            invalid("id", "delete_note", "command delete_note missing required key id"));
  EXPECT_EQ(call("filter_notes", Json("done")), ok(Json::parse(R"(["state",null,null])")));
}

TEST(DispatchState, UnregisteredStateFailsBeforeAnyArgumentIsRead) {
  TestHost host;
  const string expected = rejected(
      "state not managed for field `state` on command `cleanup_old_notes`. You must call `.manage()` before using "
      "this command");
  EXPECT_EQ(host.call(kMirror, "cleanup_old_notes", Json::parse(R"({"autoDeleteDays": 3})")), expected);
  // The empty object is the telling case. If arguments were read first, this call would report the
  // missing `autoDeleteDays`; getting the state text again shows that state is looked up before
  // that.
  EXPECT_EQ(host.call(kMirror, "cleanup_old_notes", Json::object()), expected);
  // Another type registered does not stand in for the one the row asks for.
  (void)host.registry.manage_new<NotesDb>();
  // `NotesDb` is now registered, but this row asks for `ResumeDb`, so it must still be refused.
  EXPECT_EQ(host.call(kMirror, "get_ask_document_context", Json::parse(R"({"maxCharacters": 10})")),
            rejected("state not managed for field `state` on command `get_ask_document_context`. You must call "
                     "`.manage()` before using this command"));
}

TEST(DispatchUnknownName, AnswersCommandNotFoundWithTheNameAsSent) {
  TestHost host;
  // The list covers changed case, added spaces, a shortened and a lengthened name, an empty one
  // and control characters. The last entry passes its length, 11, because a string built from the
  // literal alone would end at the zero byte and become `delete`.
  for (const string& name :
       std::vector<string>{"Delete_note", "delete_note ", " delete_note", "delete_not", "delete_notes", "del", "",
                           "delete_note\n", "plugin:window|show", string(30, 'q'), string("delete\0note", 11)}) {
    SCOPED_TRACE(name);
    // The arguments would suit `delete_note`, so the name is the one thing that can cause the
    // refusal. The expected text is built from the same bytes that were sent.
    EXPECT_EQ(host.call(kMirror, name, Json::parse(R"({"id": "n1"})")), rejected(commands::command_not_found(name)));
  }
}

TEST(DispatchUnknownName, LeavesTheCallToTheCaller) {
  TestHost host;
  testing::Answer answer;
  kiru::commands::Invocation call{"get_note", Json::object(), "main"};
  auto responder = answer.responder();
  // `std::move` is just a cast, so the call and the responder lose their contents only if
  // `dispatch` takes them. On an unknown name it must return false and take neither, which is why
  // both are used again below.
  EXPECT_FALSE(kMirror.dispatch(host.host(), std::move(call), std::move(responder)));
  EXPECT_FALSE(answer.answered());
  EXPECT_EQ(call.command, "get_note");
  // The responder still works after the refused dispatch, so the caller can answer the page by
  // other means.
  responder.resolve(1);
  EXPECT_EQ(answer.text(), ok(1));
}

// ---- Modes ---------------------------------------------------------------------------

TEST(DispatchModes, SyncAnswersOnTheCallingThreadBeforeDispatchReturns) {
  TestHost host;
  std::thread::id ran_on;
  const auto table = make_table(command<"has_notch", Mode::Sync>([&ran_on] {
    ran_on = std::this_thread::get_id();
    return false;
  }));
  testing::Answer answer;
  // The loop has not been run when the answer is checked, so the answer can come only from inside
  // `dispatch` itself.
  EXPECT_TRUE(table.dispatch(host.host(), kiru::commands::Invocation{"has_notch", {}, "main"}, answer.responder()));
  EXPECT_EQ(answer.text(), ok(false));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // `poll` returns the number of handlers it ran. Zero shows that nothing was queued on the loop.
  EXPECT_EQ(host.io.poll(), 0u) << "a sync command started a task";
}

TEST(DispatchModes, AsyncAnswersFromItsTaskArgumentErrorsIncluded) {
  TestHost host;
  std::atomic<int> runs = 0;
  const auto table = make_table(command<"refresh_token", Mode::Async>(
      [&runs](const string& token) {
        ++runs;
        return token + "-new";
      },
      arg<string>("token")));

  testing::Answer good, bad;
  EXPECT_TRUE(
      table.dispatch(host.host(), kiru::commands::Invocation{"refresh_token", Json{{"token", "t1"}}, "main"}, good.responder()));
  EXPECT_TRUE(table.dispatch(host.host(), kiru::commands::Invocation{"refresh_token", Json::object(), "main"}, bad.responder()));
  // Both dispatches returned true, yet nothing has run, because the tasks wait on a loop that has
  // not been started. True means the call was taken, not that it succeeded.
  EXPECT_FALSE(good.answered());
  EXPECT_FALSE(bad.answered()) << "the argument error must come from the task";
  EXPECT_EQ(runs, 0);

  // Runs both tasks on this thread until no work is left, so the checks below need no waiting.
  host.io.run();
  EXPECT_EQ(good.text(), ok("t1-new"));
  EXPECT_EQ(bad.text(), invalid("token", "refresh_token", "command refresh_token missing required key token"));
  // Two calls but one run: the call without `token` was answered before its handler could be
  // entered.
  EXPECT_EQ(runs, 1);
}

// A coroutine handler that waits: its call answers when it ends, and a later
// call that does not wait answers first.
TEST(DispatchModes, AsyncAnswersComeInTheOrderTasksFinish) {
  TestHost host;
  // An expiry at the largest time point does not come during the test, so the wait ends when the
  // test cancels it.
  boost::asio::steady_timer gate(host.io, boost::asio::steady_timer::time_point::max());
  const auto table =
      make_table(command<"open_listen_window", Mode::Async>([&gate]() -> boost::asio::awaitable<Result<void>> {
                   // Cancelling completes the wait with an error. `as_tuple` hands that error back
                   // as a value instead of throwing it, so the coroutine goes on to return
                   // success.
                   co_await gate.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                   co_return Result<void>();
                 }),
                 command<"capture_screen", Mode::Async>([]() -> boost::asio::awaitable<string> { co_return "image"; }));

  testing::Answer first, second;
  EXPECT_TRUE(table.dispatch(host.host(), kiru::commands::Invocation{"open_listen_window", {}, "main"}, first.responder()));
  EXPECT_TRUE(table.dispatch(host.host(), kiru::commands::Invocation{"capture_screen", {}, "main"}, second.responder()));
  // `poll` runs what is ready and returns; `run` would block on the timer. The pending wait also
  // counts as work, so the loop is not marked as stopped and the second `poll` below can resume
  // the first task.
  host.io.poll();
  EXPECT_FALSE(first.answered());
  EXPECT_EQ(second.text(), ok("image"));

  gate.cancel();
  host.io.poll();
  EXPECT_EQ(first.text(), ok(nullptr));
}

TEST(DispatchModes, AsyncTasksRunOnTheRuntimeWorkers) {
  Runtime runtime(2, 1);
  StateRegistry registry;
  const Host host{&registry, &runtime.io(), nullptr};
  const auto table = make_table(command<"get_auth_state", Mode::Async>([] {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return id.str();
  }));
  // The answer arrives on another thread, so a promise carries it back. It keeps the value even if
  // the answer comes before the future is taken below.
  std::promise<Result<Json>> answered;
  EXPECT_TRUE(table.dispatch(host, kiru::commands::Invocation{"get_auth_state", {}, "main"},
                             kiru::commands::Responder([&answered](Result<Json> r) { answered.set_value(std::move(r)); })));
  auto future = answered.get_future();
  // The limit makes a lost answer fail the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::ostringstream here;
  here << std::this_thread::get_id();
  // The handler answers its own thread id as text, so this thread's id is printed the same way.
  // Different texts show that the handler did not run on the calling thread.
  EXPECT_NE(answer.value().get<string>(), here.str());
}

// ---- Answers ----------------------------------------------------------------------------

TEST(DispatchAnswers, HandlerResultsBecomeTheAnswer) {
  TestHost host;
  // Each row returns a different kind of result. Nothing, a successful `Result<void>` and an empty
  // optional all answer null; a filled optional or result answers its value; an error answers a
  // rejection with its own text. A coroutine's result is treated the same way once it finishes.
  const auto table = make_table(
      command<"clear_resume", Mode::Sync>([] {}), command<"sign_out", Mode::Sync>([] { return Result<void>(); }),
      command<"clear_token", Mode::Sync>([] { return Result<void>(error("keychain locked")); }),
      command<"get_resume_status", Mode::Sync>([] { return std::optional<Json>(); }),
      command<"get_resume_context", Mode::Sync>([] { return std::optional<string>("cv"); }),
      command<"rename_folder", Mode::Sync>([] { return Result<Json>(error("Query returned no rows")); }),
      command<"list_folders", Mode::Sync>([] {
        return Result<std::vector<string>>(std::vector<string>{"a", "b"});
      }),
      command<"upload_resume", Mode::Async>(
          []() -> boost::asio::awaitable<Result<Json>> { co_return error("unsupported file type"); }));
  EXPECT_EQ(host.call(table, "clear_resume"), ok(nullptr));
  EXPECT_EQ(host.call(table, "sign_out"), ok(nullptr));
  EXPECT_EQ(host.call(table, "clear_token"), rejected("keychain locked"));
  EXPECT_EQ(host.call(table, "get_resume_status"), ok(nullptr));
  EXPECT_EQ(host.call(table, "get_resume_context"), ok("cv"));
  EXPECT_EQ(host.call(table, "rename_folder"), rejected("Query returned no rows"));
  EXPECT_EQ(host.call(table, "list_folders"), ok(Json::array({"a", "b"})));
  EXPECT_EQ(host.call(table, "upload_resume"), rejected("unsupported file type"));
}

TEST(DispatchAnswers, HandlerDoesNotRunWhenAParameterFails) {
  TestHost host;
  int runs = 0;
  const auto table = make_table(command<"rename_folder", Mode::Sync>([&runs](const string&, const string&) { ++runs; },
                                                                     arg<string>("id"), arg<string>("name")));
  // `id` is valid and `name` is not, so reading gets past the first parameter before it fails. The
  // handler must still not be entered with half of its arguments.
  EXPECT_EQ(host.call(table, "rename_folder", Json{{"id", "f1"}, {"name", 3}}),
            invalid("name", "rename_folder", "invalid type: integer `3`, expected a string"));
  EXPECT_EQ(runs, 0);
}

// A handler that fails inside a state lock leaves the lock poisoned; the
// dispatcher survives it, sync and async alike, the failed call is still
// answered, and later users of the lock get the poisoned-lock text.
TEST(DispatchAnswers, FailureInsideALockPoisonsItForLaterCalls) {
  using NotesLock = Guarded<int>;
  using AudioLock = Guarded<long>;
  // The two locks hold `int` and `long` because state is found by type. With the same type they
  // would be one entry, and the sync failure would already have poisoned the lock of the async
  // pair.
  TestHost host;
  (void)host.registry.manage_new<NotesLock>(0);
  (void)host.registry.manage_new<AudioLock>(0);
  // The body only throws, so its return type would be deduced as void; `-> int` states a value
  // type. The handlers below capture this helper and `read` by reference, so both must outlive the
  // table.
  auto fail_inside = [](auto& lock) { return lock.with([](auto&) -> int { throw std::runtime_error("disk full"); }); };
  auto read = [](auto& lock) { return lock.with([](auto& n) { return n; }); };
  const auto table = make_table(
      command<"clear_all_notes", Mode::Sync>([&](NotesLock& l) { return fail_inside(l); }, state<NotesLock>("state")),
      command<"get_manual_notes", Mode::Sync>([&](NotesLock& l) { return read(l); }, state<NotesLock>("state")),
      command<"start_audio_check", Mode::Async>([&](AudioLock& l) { return fail_inside(l); },
                                                state<AudioLock>("state")),
      command<"audio_check_status", Mode::Sync>([&](AudioLock& l) { return read(l); }, state<AudioLock>("state")));

  // Reading 0 first shows that the lock works before the failure, so the poisoned text below is
  // due to the handler that threw.
  EXPECT_EQ(host.call(table, "get_manual_notes"), ok(0));
  EXPECT_TRUE(host.call(table, "clear_all_notes").starts_with("error "));
  EXPECT_EQ(host.call(table, "get_manual_notes"), rejected(string(kPoisonedLock)));

  EXPECT_EQ(host.call(table, "audio_check_status"), ok(0));
  // The same failure from inside a task. The call must still be answered, and the loop must go on
  // to serve the next one.
  EXPECT_TRUE(host.call(table, "start_audio_check").starts_with("error "));
  EXPECT_EQ(host.call(table, "audio_check_status"), rejected(string(kPoisonedLock)));
}

TEST(DispatchAnswers, StateReachesTheHandlerAsTheRegisteredObject) {
  TestHost host;
  // The test keeps its own pointer to the registered object, so it can look at the state directly
  // after the calls.
  auto notes = std::make_shared<Guarded<std::vector<string>>>();
  (void)host.registry.manage(notes);
  const auto table = make_table(command<"create_folder", Mode::Sync>(
      [](std::shared_ptr<Guarded<std::vector<string>>> folders, string name) {
        // The new size is returned from inside the lock, so it matches the push just made: 1 after
        // `Work`, 2 after `Home`.
        return folders->with([&](std::vector<string>& v) {
          v.push_back(name);
          return v.size();
        });
      },
      state<Guarded<std::vector<string>>>("state"), arg<string>("name")));
  EXPECT_EQ(host.call(table, "create_folder", Json{{"name", "Work"}}), ok(1));
  EXPECT_EQ(host.call(table, "create_folder", Json{{"name", "Home"}}), ok(2));
  // Both names are seen through the test's own pointer, which would show an empty list if the
  // handler had been given a copy.
  EXPECT_EQ(*notes->with([](std::vector<string>& v) { return v; }), (std::vector<string>{"Work", "Home"}));
}

TEST(DispatchAnswers, ApplicationAndWindowNeedAnApp) {
  TestHost host;
  const auto table = make_table(command<"close_listen_window", Mode::Sync>([](shell::App&) {}, app_handle()),
                                command<"dock_reflow", Mode::Sync>([](shell::Window) {}, calling_window()));
  // The handlers are empty, so a call that reached them would answer null. The window parameter
  // below is refused with the same text about the application handle, not with one about windows.
  EXPECT_EQ(host.call(table, "close_listen_window"),
            rejected("command close_listen_window needs the application handle, which this host does not provide"));
  EXPECT_EQ(host.call(table, "dock_reflow"),
            rejected("command dock_reflow needs the application handle, which this host does not provide"));
}

TEST(DispatchAnswers, TheBlockingPoolIsTheHostsAndNoneIsRefused) {
  TestHost host;
  const auto table = make_table(command<"get_auth_state", Mode::Async>(
      [](boost::asio::any_io_executor blocking) -> boost::asio::awaitable<string> {
        // One step on the pool, as a keychain read takes, then back to the task.
        auto on_pool = co_await boost::asio::co_spawn(
            blocking, []() -> boost::asio::awaitable<bool> { co_return true; }, boost::asio::use_awaitable);
        co_return on_pool ? "ran on the pool" : "no";
      },
      blocking_pool()));
  EXPECT_EQ(host.call(table, "get_auth_state"), ok("ran on the pool"));

  Answer answer;
  boost::asio::io_context io;
  // The registry is the same as in the accepted call above, but this `Host` has null as its last
  // member, and the pool parameter is then refused. The refusal comes through the task, so the
  // loop has to run before the answer can be read.
  route(table, Host{&host.registry, &io, nullptr}, Invocation{"get_auth_state", Json::object(), "main"},
        answer.responder());
  io.run();
  EXPECT_EQ(answer.text(),
            rejected("command get_auth_state needs the application handle, which this host does not provide"));
}

TEST(DispatchAnswers, EventsWithoutAnAppGoToTheHostsSink) {
  const auto table = make_table(
      command<"clear_all_notes", Mode::Sync>([](EventEmitter emit) { emit("notes:cleared", Json::object()); },
                                             app_events()),
      command<"stream_chat", Mode::Sync>([](EventEmitter emit) { emit("text-chat-chunk", Json("hi")); },
                                         window_events()));
  {
    // No `EventSink` is registered in this host, so both kinds of emitter are refused and nothing
    // is added to `sent` later.
    TestHost host;
    EXPECT_EQ(host.call(table, "clear_all_notes"),
              rejected("command clear_all_notes needs the application handle, which this host does not provide"));
    EXPECT_EQ(host.call(table, "stream_chat"),
              rejected("command stream_chat needs the application handle, which this host does not provide"));
  }
  std::vector<string> sent;
  // The star marks events that came through the general emitter; the per-window emitter below
  // writes the window's label in that place.
  const EventEmitter to_all = [&](std::string_view event, const Json& payload) {
    sent.push_back("* " + string(event) + " " + payload.dump());
  };
  {
    // A sink for every window only: one window's events reach it too.
    TestHost host;
    host.registry.manage(std::make_shared<EventSink>(EventSink{to_all}));
    EXPECT_EQ(host.call(table, "clear_all_notes"), ok(nullptr));
    EXPECT_EQ(host.call(table, "stream_chat"), ok(nullptr));
  }
  {
    TestHost host;
    // The second member makes an emitter for a given window. The label is copied into a string
    // because the returned emitter is kept after this call, when the view it was given may no
    // longer be valid.
    host.registry.manage(std::make_shared<EventSink>(EventSink{to_all, [&](std::string_view window) -> EventEmitter {
      return [&sent, label = string(window)](std::string_view event, const Json& payload) {
        sent.push_back(label + " " + string(event) + " " + payload.dump());
      };
    }}));
    EXPECT_EQ(host.call(table, "clear_all_notes"), ok(nullptr));
    EXPECT_EQ(host.call(table, "stream_chat"), ok(nullptr));  // called from "main"
  }
  // The order traces the two hosts that have a sink. With the general emitter alone, both events
  // carry the star. With the per-window one added, the application event keeps the star and the
  // window event carries `main`, the label of the calling window.
  EXPECT_EQ(sent, (std::vector<string>{"* notes:cleared {}", "* text-chat-chunk \"hi\"", "* notes:cleared {}",
                                       "main text-chat-chunk \"hi\""}));
}

}  // namespace
}  // namespace kiru::commands
