/*
 * Asks the endpoint for a newer version, downloads its archive and hands it over for verification
 * and installation. Both network steps go through run_transfer, which turns the engine's callbacks
 * into a single co_await; the callbacks and the coroutine share their results through shared
 * pointers. EarlyCheck carries the result of a check begun ahead of time to one taker, under a
 * mutex. check_for_update uses that result or asks anew, while install_update always asks anew and
 * then goes through folder check, download, verification, installation and restart in that order.
 */
#include "app/updates/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "app/app_info.h"
#include "app/updates/install.h"
#include "app/updates/signature.h"
#include "core/config/app_configuration.h"
#include "core/logging/log.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/runtime.h"
#include "net/transfer_engine.h"
#include "shell/command_params.h"
#include "shell/shell.h"

namespace kiru::updates {

namespace asio = boost::asio;

namespace {

// A transfer's callbacks, each set by the one who runs it.
class Sink final : public backend::TransferSink {
 public:
  std::function<bool(const backend::ResponseHead&)> head;
  std::function<Take(std::string_view)> body;
  std::function<void(std::optional<backend::TransferFailure>)> done;

  bool on_head(const backend::ResponseHead& h) override { return head(h); }
  Take on_body(std::string_view bytes) override { return body(bytes); }
  void on_done(std::optional<backend::TransferFailure> failure) override {
    // Emptied before the call, so a second on_done does nothing and the task held by the callback
    // is released once it has run.
    if (auto d = std::exchange(done, nullptr)) d(std::move(failure));
  }
};

// Runs a transfer on the engine of the task's execution context and
// resumes the task when it has ended; no thread waits meanwhile. The engine
// holds the only reference to the sink, whose callback holds the task: a
// context shut down mid-transfer lets both go (a caller that kept the sink
// would keep itself alive).
asio::awaitable<std::optional<backend::TransferFailure>> run_transfer(backend::Request request,
                                                                      std::shared_ptr<Sink> sink,
                                                                      backend::TransferOptions options = {}) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<backend::TransferFailure>)>(
      [](auto handler, backend::Request request, std::shared_ptr<Sink> sink, backend::TransferOptions options) {
        // The executor is read from the handler before the handler is moved away below. The guard
        // keeps its context from running out of work while the transfer is pending.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        const asio::any_io_executor ex = work.get_executor();
        // std::function needs a copyable callable and the handler can only be moved, so it is held
        // through a shared pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        sink->done = [shared, work = std::move(work)](std::optional<backend::TransferFailure> failure) mutable {
          // Taken out first, because the next statement moves the guard into the posted function.
          // Posting resumes the task on its own executor rather than inside the engine's callback.
          auto ex = work.get_executor();
          asio::post(ex, [shared, failure = std::move(failure), w = std::move(work)]() mutable {
            std::move (*shared)(std::move(failure));
          });
        };
        backend::start_transfer_on_engine(ex, std::move(request), sink, options);
      },
      asio::use_awaitable, std::move(request), std::move(sink), options);
}

std::string reason_phrase(int status) {
  // Beast has a placeholder text for codes it does not know, which is replaced here; 404 gives
  // "Not Found".
  const auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (text.empty() || text == "<unknown-status>") return "Unknown";
  return std::string(text);
}

Error io_error(int code) { return error(fmt::format("I/O error: {}", std::strerror(code))); }

// Dumping the text as JSON escapes line breaks, so notes of several lines still take one line in
// the log.
std::string debug_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  return fmt::format("Some({})", nlohmann::json(*text).dump());
}

// An open file descriptor, closed when it goes.
struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns 0 or the errno of the failed write. A write may take only part of the bytes, so the rest
// is offered again.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

UpdaterOptions configured_options() {
  UpdaterOptions options;
  options.endpoint = std::string(config::updater_endpoint());
  options.pubkey = std::string(config::updater_pubkey());
  options.current_version = std::string(config::kVersion);
  options.platform = "linux-" + std::string(app_info::kArch);
  // Empty variables count as unset. Loopback http is allowed here even when neither variable is
  // given.
  if (config::dev_overrides_enabled()) {
    if (const char* endpoint = std::getenv("KIRU_UPDATER_ENDPOINT_DEV"); endpoint && *endpoint)
      options.endpoint = endpoint;
    if (const char* key = std::getenv("KIRU_UPDATER_PUBKEY_DEV"); key && *key) options.pubkey = key;
    options.loopback_http = true;
  }
  return options;
}

namespace {

// The options a host registered (tests), else the configured ones with the
// running app's folder and restart.
UpdaterOptions options_for(const StateRegistry* state, shell::App* app) {
  // Registered options are used whole; nothing from the configuration or the app is merged into
  // them.
  if (state)
    if (auto registered = state->get<UpdaterOptions>()) return *registered;
  auto options = configured_options();
  if (app) {
    options.app_dir = app->executable_path().parent_path();
    // Holds a plain pointer, so the app must outlive every copy of these options.
    options.restart = [app] { app->restart(); };
  }
  return options;
}

}  // namespace

std::uint32_t progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0;
  const double percent = static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0;
  // The cap matters when a server announces too little: 150 bytes of an announced 100 would be 150
  // percent. 1 of 3 gives 33.
  return percent >= 100.0 ? 100 : static_cast<std::uint32_t>(percent);
}

std::optional<std::uint64_t> decimal_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 just reaches the 64-bit maximum and passes; a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// check() without its log line: why the manifest was not read goes to
// `unread`.
asio::awaitable<Result<std::optional<Update>>> fetch_update(const UpdaterOptions& options, std::string& unread) {
  // This error and the one for an unreadable current version leave `unread` empty, so check() logs
  // nothing for them.
  if (!address_allowed(options.endpoint, options.loopback_http)) co_return error(std::string(kInsecureEndpoint));
  const auto current = Version::parse(options.current_version);
  if (!current) co_return error(std::string(kBadManifest));

  backend::Request request;
  request.url = options.endpoint;
  request.header("Accept", "application/json");
  request.whole_request_limit(options.manifest_limit);
  auto sink = std::make_shared<Sink>();
  // Shared with the callbacks, which the engine owns, so these values do not depend on this
  // coroutine's frame.
  auto status = std::make_shared<int>(0);
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  sink->head = [status](const backend::ResponseHead& head) {
    *status = head.status;
    return head.success();
  };
  sink->body = [body, too_large](std::string_view bytes) {
    // Counted before appending, so the body never grows past the limit. With 1,048,000 bytes held,
    // 576 more fit and 577 stop the transfer.
    if (body->size() + bytes.size() > kMaxManifestBytes) {
      *too_large = true;
      return backend::TransferSink::Take::Stop;
    }
    body->append(bytes);
    return backend::TransferSink::Take::Taken;
  };
  const auto failure = co_await run_transfer(std::move(request), std::move(sink));
  std::string reason;
  if (failure)
    reason = failure->message;
  else if (*status < 200 || *status > 299)
    reason = fmt::format("status {}", *status);
  else if (*too_large)
    reason = "larger than 1 MiB";
  // The caller gets the same general error for each of these cases; the particular reason goes
  // only to `unread`.
  if (!reason.empty()) {
    unread = std::move(reason);
    co_return error(std::string(kBadManifest));
  }
  co_return read_manifest(*body, ManifestRules{options.platform, *current, options.loopback_http});
}

// The early check's task. Its failure is not logged: the check that asks
// again in its place logs its own.
asio::awaitable<void> run_early_check(std::shared_ptr<EarlyCheck> early, UpdaterOptions options) {
  // Dropped unfinished (the runtime going away), the taker is let go too.
  struct Unsettled {
    std::shared_ptr<EarlyCheck> early;
    // Also runs after a normal end, where settle() ignores the second call, and after an
    // exception, where it is the call that releases the taker.
    ~Unsettled() { early->settle(std::nullopt); }
  } unsettled{early};
  try {
    std::string unread;
    early->settle(co_await fetch_update(options, unread));
  } catch (const std::exception& e) {
    log::target()->warn("early update check failed: {}", e.what());
  }
}

}  // namespace

asio::awaitable<Result<std::optional<Update>>> check(const UpdaterOptions& options) {
  std::string unread;
  auto found = co_await fetch_update(options, unread);
  // Only transfer problems are logged here; a body that arrived but was no valid manifest leaves
  // `unread` empty.
  if (!unread.empty()) log::target()->warn("update manifest not read: {}", unread);
  co_return found;
}

// The window starts with the object itself, as started_ is set when it is constructed.
EarlyCheck::EarlyCheck(std::chrono::milliseconds fresh_for) : fresh_for_(fresh_for) {}

asio::awaitable<std::optional<EarlyCheck::Found>> EarlyCheck::take() {
  // Resumed by the other take() (at once, or when the check settles): no
  // thread waits meanwhile.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<Found>)>(
      [this](auto handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        take([shared, work = std::move(work)](std::optional<Found> found) mutable {
          auto ex = work.get_executor();
          // Posted because take() below may call back at once, while this coroutine is still being
          // suspended.
          asio::post(ex, [shared, found = std::move(found), w = std::move(work)]() mutable {
            std::move (*shared)(std::move(found));
          });
        });
      },
      asio::use_awaitable);
}

void EarlyCheck::take(Resume resume) {
  std::unique_lock lock(mutex_);
  // The window limits when the taker may ask, not how long it waits: one that asks in time still
  // gets a result that arrives after the window has closed.
  if (taken_ || std::chrono::steady_clock::now() - started_ >= fresh_for_) {
    lock.unlock();
    return resume(std::nullopt);
  }
  taken_ = true;
  // The check is still running, so the callback is left for settle() to call. taken_ lets in one
  // taker only, so waiter_ is never overwritten.
  if (!settled_) {
    waiter_ = std::move(resume);
    return;
  }
  auto found = std::exchange(found_, std::nullopt);
  // Unlocked before the callback, so that it cannot block on or deadlock with this mutex.
  lock.unlock();
  resume(std::move(found));
}

void EarlyCheck::settle(std::optional<Found> found) {
  Resume waiter;
  {
    std::lock_guard lock(mutex_);
    // The first call decides, which lets the task settle its result and its cleanup settle again
    // without harm.
    if (settled_) return;
    settled_ = true;
    // A failed result is not stored, so the taker receives none and makes its own request.
    if (found && *found) found_ = std::move(found);
    if (!waiter_) return;
    waiter = std::exchange(waiter_, nullptr);
    // Replaces the argument with what may be handed on: the success stored above, or none after a
    // failure.
    found = std::exchange(found_, std::nullopt);
  }
  waiter(std::move(found));
}

void start_early_check(StateRegistry& state, const asio::any_io_executor& executor, UpdaterOptions options,
                       std::chrono::milliseconds fresh_for) {
  auto early = std::make_shared<EarlyCheck>(fresh_for);
  // Registered before the task is spawned, so a command arriving meanwhile finds it. If one is
  // there already, the new object is dropped and no request is sent.
  if (!state.manage(early)) return;
  asio::co_spawn(executor, run_early_check(std::move(early), std::move(options)), asio::detached);
}

void start_early_check(shell::App& app) {
  // Reads the options the same way the commands do, so a host's registered options apply to the
  // early check too.
  start_early_check(app.state(), app.runtime().io().get_executor(), options_for(&app.state(), &app));
}

asio::awaitable<Result<void>> download(const Update& update, const std::filesystem::path& file,
                                       const commands::EventEmitter& events, std::uint64_t limit) {
  // Shared with the body callback, so the descriptor stays open until the last holder lets go. An
  // existing file is emptied first.
  auto out = std::make_shared<File>();
  out->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out->fd < 0) co_return io_error(errno);

  struct Progress {
    std::optional<std::string> refused;
    int write_errno = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
  };
  auto progress = std::make_shared<Progress>();
  backend::Request request;
  request.url = update.url;
  request.header("Accept", "application/octet-stream");
  auto sink = std::make_shared<Sink>();
  const auto too_large = fmt::format(fmt::runtime(kArchiveTooLarge), limit);
  sink->head = [progress, limit, too_large](const backend::ResponseHead& head) {
    if (!head.success()) {
      progress->refused = fmt::format(fmt::runtime(kDownloadStatus), head.status, reason_phrase(head.status));
      return false;
    }
    // A missing or unreadable length leaves the total unknown: progress then stays at 0 percent
    // and the limit is enforced only on the bytes received.
    if (auto length = head.header("content-length")) progress->total = decimal_length(*length);
    if (progress->total && *progress->total > limit) {
      progress->refused = too_large;
      return false;
    }
    return true;
  };
  sink->body = [progress, out, events, limit, too_large](std::string_view bytes) {
    // Subtracting cannot wrap, because `downloaded` never passes `limit`. With a limit of 100 and
    // 90 received, 10 more bytes pass and 11 are refused before anything is written.
    if (bytes.size() > limit - progress->downloaded) {
      progress->refused = too_large;
      return backend::TransferSink::Take::Stop;
    }
    if (const int e = write_all(out->fd, bytes); e != 0) {
      progress->write_errno = e;
      return backend::TransferSink::Take::Stop;
    }
    progress->downloaded += bytes.size();  // at most `limit`, checked above
    commands::send(events, kProgressEvent,
                   Json{{"percent", progress_percent(progress->downloaded, progress->total)}});
    return backend::TransferSink::Take::Taken;
  };
  backend::TransferOptions transfer;
  transfer.keep_alive = true;  // a server gone silent ends the download
  const auto failure = co_await run_transfer(std::move(request), std::move(sink), transfer);
  // Reasons recorded by the callbacks come first, as they say why the transfer was stopped; the
  // engine's own failure is used only without them.
  if (progress->refused) co_return error(*progress->refused);
  if (progress->write_errno) co_return io_error(progress->write_errno);
  if (failure) co_return error(failure->message);
  // Closed by hand because a delayed write error may show up only here. Setting the descriptor to
  // -1 keeps the destructor from closing it again.
  if (::close(std::exchange(out->fd, -1)) != 0) co_return io_error(errno);
  commands::send(events, kReadyEvent, Json(nullptr));
  co_return Result<void>{};
}

asio::awaitable<Result<Json>> check_for_update(UpdaterOptions options, std::shared_ptr<EarlyCheck> early) {
  std::optional<Result<std::optional<Update>>> taken;
  if (early) taken = co_await early->take();
  // Reached without an early check, after it was taken or went stale, and when it failed.
  if (!taken) taken = co_await check(options);
  auto& found = *taken;
  if (!found) co_return error(found.error());
  Json answer;
  if (!*found) {
    answer["available"] = false;
    // The keys are present with null values too, so the answer has the same shape in both cases.
    answer["version"] = nullptr;
    answer["body"] = nullptr;
    co_return answer;
  }
  const auto& update = **found;
  log::target("app_lib")->info("🩺 check_for_update: raw update.version={} current_version={} body={}", update.version,
                               options.current_version, debug_form(update.notes));
  answer["available"] = true;
  answer["version"] = update.version;
  answer["body"] = update.notes ? Json(*update.notes) : Json(nullptr);
  co_return answer;
}

asio::awaitable<Result<void>> install_update(UpdaterOptions options, commands::EventEmitter events,
                                             asio::any_io_executor pool) {
  auto found = co_await check(options);
  if (!found) co_return error(found.error());
  if (!*found) co_return error(std::string(kNoUpdate));
  const Update update = **found;
  // The folder, the key and the signature's form are checked before the download, so a failure in
  // one of them costs no transfer.
  if (auto own = check_app_folder(options.app_dir); !own) co_return own;
  const auto key = parse_public_key(options.pubkey);
  if (!key) co_return error(key.error());
  const auto signature = parse_signature(update.signature);
  if (!signature) co_return error(signature.error());

  auto staging = Staging::create(options.app_dir);
  if (!staging) co_return error(staging.error());
  // The default path lies in the staging folder, so `staging` has to exist before the download
  // starts.
  const auto file = options.download_file.value_or(staging->dir() / "update.tar.gz");
  if (auto fetched = co_await download(update, file, events, options.archive_limit); !fetched) co_return fetched;

  // Nothing is unpacked before the signature holds.
  Result<void> installed = error(std::string(kBadArchive));
  try {
    // Reading, hashing and unpacking block, so they run on the pool. The function borrows this
    // coroutine's locals, which stay in place while it is suspended. Verification and installation
    // share one job and one path, and a failed verification returns before install_archive is
    // called.
    installed = co_await run_blocking(pool, [&]() -> Result<void> {
      if (auto verified = verify_file(file, *key, *signature); !verified) return verified;
      return install_archive(file, options.app_dir, *staging);
    });
  } catch (const std::exception& e) {
    // An exception from the job becomes an ordinary error result, so the command answers instead
    // of throwing.
    installed = error(fmt::format("I/O error: {}", e.what()));
  }
  if (!installed) co_return installed;
  log::target()->info("update {} installed; restarting", update.version);
  // Comes last and after the log line, since a restart may end this process before the command has
  // answered.
  if (options.restart) options.restart();
  co_return Result<void>{};
}

Result<UpdaterOptions> UpdaterOptionsParam::read(const commands::Call& call) const {
  return options_for(call.host.state, call.host.app);
}

}  // namespace kiru::updates
