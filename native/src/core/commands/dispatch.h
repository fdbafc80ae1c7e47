#pragma once
// The machinery of the command table. A table is built from one declarative
// list of rows:
//
//   command<"cleanup_old_notes", Sync>(notes::cleanup_old_notes,
//       state<NotesDb>("state"), app_handle(), arg<std::int64_t>("autoDeleteDays")),
//   command<"validate_token", Async>(auth::validate_token, arg<std::string>("token")),
//
// A row is a name, a mode, a handler and its parameters in the handler's
// order. Parameters are read in that order before the handler runs; the
// first that fails answers the call with its text and the handler does not
// run. A parameter is one of
//   arg<W>("key")          an argument of the payload (types: arguments.h)
//   state<T>("name")       the shared state object of type T; the handler takes
//                          T& or std::shared_ptr<T>; the name shows only in
//                          the "state not managed" text
//   app_handle()           shell::App&                   (shell/command_params.h)
//   calling_window()       shell::Window, the window the call came from
//   app_events()           an EventEmitter to every window
//   window_events()        an EventEmitter to the calling window only
//   blocking_pool()        the executor for short blocking calls (below)
// A handler returns void (answers null), a value convertible to JSON, an
// std::optional of one (none answers null), Result<T> or Result<void> (an
// error answers its text unchanged), or an AnswerText / Result<AnswerText>
// (a list written straight to JSON text, handed to the page as it is). An Async row's handler may also be a
// coroutine returning boost::asio::awaitable<any of those>.
//
// Sync rows read, run and answer on the calling thread (the main thread)
// before dispatch returns. Async rows move the call into a task on the host's
// io_context and return at once; the task reads the parameters, so an
// argument error also arrives from the task. Nothing waits for or cancels it.

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/commands/arguments.h"
#include "core/commands/invocation.h"
#include "core/commands/lookup.h"
#include "core/json.h"
#include "core/result.h"
#include "core/state/state_registry.h"

// The running application, carried by the host as an opaque handle; the
// parameters that open it (app_handle(), calling_window(), app_events()) are
// the shell's (shell/command_params.h).
namespace kiru::shell {
class App;
}

namespace kiru::commands {

inline constexpr std::string_view kLogTarget = "app_lib::commands";

// What commands reach besides their arguments. The running program's host
// is app_host(app) (invoke_handler.h); tests and benchmarks bring their own
// registry, io_context and pool, and no app.
struct Host {
  StateRegistry* state = nullptr;
  boost::asio::io_context* io = nullptr;  // where async commands run
  shell::App* app = nullptr;
  boost::asio::any_io_executor blocking;  // where short blocking calls run; none: blocking_pool() refuses
};

// One call as the parameter readers see it.
struct Call {
  std::string_view command;
  const Host& host;
  const commands::Invocation& invocation;
};

// ---- Parameters ----------------------------------------------------------------

template <ArgumentType W>
struct Arg {
  using value_type = arg_value_t<W>;
  std::string_view key;
  Result<value_type> read(const Call& call) const {
    return read_argument<W>(call.command, key, Payload::json(call.invocation.args));
  }
};
template <ArgumentType W>
constexpr Arg<W> arg(std::string_view key) {
  return {key};
}

// A registered state object as handlers receive it: it converts to T& and to
// std::shared_ptr<T>.
template <class T>
class Managed {
 public:
  explicit Managed(std::shared_ptr<T> value) : value_(std::move(value)) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }
  operator T&() const { return *value_; }
  operator std::shared_ptr<T>() const { return value_; }
  const std::shared_ptr<T>& shared() const { return value_; }

 private:
  std::shared_ptr<T> value_;
};

template <class T>
struct StateParam {
  using value_type = Managed<T>;
  std::string_view name;
  Result<value_type> read(const Call& call) const {
    if (auto value = call.host.state ? call.host.state->get<T>() : nullptr) return Managed<T>(std::move(value));
    return error(state_not_managed(name, call.command));
  }
};
template <class T>
constexpr StateParam<T> state(std::string_view name) {
  return {name};
}

// The host's executor for short blocking calls (keychain, files, blocking
// transfers); a host without one answers kNoApplication.
struct BlockingPoolParam {
  using value_type = boost::asio::any_io_executor;
  Result<value_type> read(const Call& call) const;
};
constexpr BlockingPoolParam blocking_pool() { return {}; }

template <class P>
concept Parameter = requires(const P& p, const Call& call) {
  typename P::value_type;
  { p.read(call) } -> std::same_as<Result<typename P::value_type>>;
};

// ---- Rows ------------------------------------------------------------------------

namespace detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

template <class T>
Json to_json_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (is_std_optional<V>::value) {
    if (!value) return Json(nullptr);
    return to_json_value(std::move(*value));
  } else {
    return Json(std::forward<T>(value));
  }
}

// A handler's return value as the call's answer.
template <class T>
Result<Json> to_answer(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Result<void>>) {
    if (!value) return error(value.error());
    return Json(nullptr);
  } else if constexpr (is_result<V>::value) {
    if (!value) return error(value.error());
    return to_json_value(std::move(value).value());
  } else {
    return to_json_value(std::forward<T>(value));
  }
}

// Settles the call with a handler's return value: a written answer goes
// out as its text, anything else as a value.
template <class T>
void settle_with(commands::Responder& reply, T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, AnswerText>) {
    reply.resolve_text(std::forward<T>(value));
  } else if constexpr (std::is_same_v<V, Result<AnswerText>>) {
    if (!value) return reply.reject(value.error());
    reply.resolve_text(std::move(value).value());
  } else {
    reply.settle(to_answer(std::forward<T>(value)));
  }
}

void log_handler_failure(std::string_view command, const char* what);

}  // namespace detail

template <FixedName Name, Mode M, class F, Parameter... P>
struct Command {
  static constexpr std::string_view name = Name.view();
  static constexpr Mode mode = M;
  using Handler = F;
  using Slots = std::tuple<std::optional<typename P::value_type>...>;
  using Returned = std::invoke_result_t<const F&, typename P::value_type&&...>;
  static constexpr bool awaits = detail::is_awaitable<Returned>::value;

  F handler;
  std::tuple<P...> params;
};

template <FixedName Name, Mode M, class F, Parameter... P>
constexpr auto command(F handler, P... params) {
  static_assert(std::is_invocable_v<const F&, typename P::value_type&&...>,
                "the handler's parameters do not match the declared ones, in order");
  using Row = Command<Name, M, F, P...>;
  static_assert(M == Mode::Async || !Row::awaits, "a sync command cannot wait: declare it Async");
  return Row{std::move(handler), std::tuple<P...>(params...)};
}

namespace detail {

// Reads the row's parameters in order into `slots`; the first failure's text.
template <class Row>
std::optional<std::string> read_parameters(const Row& row, const Call& call, typename Row::Slots& slots) {
  std::optional<std::string> failure;
  auto read_one = [&]<std::size_t I>() {
    auto value = std::get<I>(row.params).read(call);
    if (!value) {
      failure = value.error();
      return false;
    }
    std::get<I>(slots).emplace(std::move(value).value());
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] const bool all_read = (true && ... && read_one.template operator()<I>());
  }(std::make_index_sequence<std::tuple_size_v<typename Row::Slots>>{});
  return failure;
}

template <class Row>
decltype(auto) call_handler(const Row& row, typename Row::Slots& slots) {
  return std::apply([&](auto&... slot) -> decltype(auto) { return std::invoke(row.handler, std::move(*slot)...); },
                    slots);
}

template <class Row>
void answer_now(const Row& row, const Call& call, commands::Responder& reply) {
  typename Row::Slots slots;
  if (auto failure = read_parameters(row, call, slots)) return reply.reject(std::move(*failure));
  if constexpr (std::is_void_v<typename Row::Returned>) {
    call_handler(row, slots);
    reply.resolve(nullptr);
  } else {
    settle_with(reply, call_handler(row, slots));
  }
}

template <class Row>
void run_now(const Row& row, const Host& host, commands::Invocation call, commands::Responder reply) {
  try {
    answer_now(row, Call{Row::name, host, call}, reply);
  } catch (const std::exception& e) {
    // The responder, dropped unsettled, rejects the call.
    log_handler_failure(Row::name, e.what());
  } catch (...) {
    log_handler_failure(Row::name, "unknown exception");
  }
}

// GCC flags the coroutine frame of a row whose handler is a lambda of an
// unnamed namespace (-Wsubobject-linkage); the frame never leaves its TU.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
template <class Row>
boost::asio::awaitable<void> run_task(const Row* row, Host host, commands::Invocation call, commands::Responder reply) {
  try {
    const Call view{Row::name, host, call};
    if constexpr (Row::awaits) {
      typename Row::Slots slots;
      if (auto failure = read_parameters(*row, view, slots)) {
        reply.reject(std::move(*failure));
        co_return;
      }
      using Value = typename is_awaitable<typename Row::Returned>::value_type;
      if constexpr (std::is_void_v<Value>) {
        co_await call_handler(*row, slots);
        reply.resolve(nullptr);
      } else {
        settle_with(reply, co_await call_handler(*row, slots));
      }
    } else {
      answer_now(*row, view, reply);
    }
  } catch (const std::exception& e) {
    log_handler_failure(Row::name, e.what());
  } catch (...) {
    log_handler_failure(Row::name, "unknown exception");
  }
}
#pragma GCC diagnostic pop

template <class Row>
void start_task(const Row& row, const Host& host, commands::Invocation call, commands::Responder reply) {
  boost::asio::co_spawn(*host.io, run_task(&row, host, std::move(call), std::move(reply)), boost::asio::detached);
}

}  // namespace detail

// ---- Tables ------------------------------------------------------------------------

// A table as the dispatcher uses it, whatever its rows.
class CommandTable {
 public:
  // When the name is a row's, that row's entry takes the call (a sync one
  // has answered when this returns, an async one has started its task) and
  // the answer is true. Otherwise false: `call` and `reply` are left as they
  // were, for the caller to answer.
  virtual bool dispatch(const Host& host, commands::Invocation&& call, commands::Responder&& reply) const = 0;
  // The row of that name, or kNoCommand.
  virtual std::size_t find(std::string_view name) const noexcept = 0;
  // Name and mode of every row, in list order.
  virtual std::span<const CommandInfo> rows() const noexcept = 0;

 protected:
  ~CommandTable() = default;
};

template <class... Rows>
class BasicTable final : public CommandTable {
 public:
  static constexpr std::size_t kSize = sizeof...(Rows);
  static constexpr std::array<CommandInfo, kSize> kRows = {CommandInfo{Rows::name, Rows::mode}...};
  static constexpr NameIndex<kSize> kIndex{std::array<std::string_view, kSize>{Rows::name...}};

  constexpr explicit BasicTable(Rows... rows) : rows_(std::move(rows)...) {}

  bool dispatch(const Host& host, commands::Invocation&& call, commands::Responder&& reply) const override {
    const std::size_t at = kIndex.find(call.command);
    if (at == kNoCommand) return false;
    using Entry = void (*)(const BasicTable&, const Host&, commands::Invocation&&, commands::Responder&&);
    static constexpr auto entries = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Entry, kSize>{&BasicTable::template run<I>...};
    }(std::index_sequence_for<Rows...>{});
    entries[at](*this, host, std::move(call), std::move(reply));
    return true;
  }
  std::size_t find(std::string_view name) const noexcept override { return kIndex.find(name); }
  std::span<const CommandInfo> rows() const noexcept override { return kRows; }


 private:
  template <std::size_t I>
  static void run(const BasicTable& self, const Host& host, commands::Invocation&& call, commands::Responder&& reply) {
    const auto& row = std::get<I>(self.rows_);
    if constexpr (std::remove_cvref_t<decltype(row)>::mode == Mode::Sync)
      detail::run_now(row, host, std::move(call), std::move(reply));
    else
      detail::start_task(row, host, std::move(call), std::move(reply));
  }

  std::tuple<Rows...> rows_;
};

template <class... Rows>
constexpr BasicTable<Rows...> make_table(Rows... rows) {
  return BasicTable<Rows...>(std::move(rows)...);
}

// A module's group of rows, declared next to its handlers:
//   constexpr auto notes_commands() { return rows(command<"get_notes", Sync>(...), ...); }
template <class... Rows>
constexpr std::tuple<Rows...> rows(Rows... each) {
  return std::tuple<Rows...>(std::move(each)...);
}

// One table of every group's rows, in group order.
template <class... Groups>
constexpr auto make_table_from(Groups... groups) {
  return std::apply([](auto... each) { return make_table(std::move(each)...); }, std::tuple_cat(std::move(groups)...));
}

// One call through a table as the shell hands it over: the matching row takes
// it, or it is answered "Command {} not found" with the name as sent.
void route(const CommandTable& table, const Host& host, commands::Invocation call, commands::Responder reply);

}  // namespace kiru::commands
