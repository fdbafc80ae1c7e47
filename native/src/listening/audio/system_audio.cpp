/*
 * Starts the system-audio helper as a child process and streams its standard output to the sink.
 * spawn_audiotee() resolves the path, launch() forks and waits until exec has succeeded or failed,
 * and the child's handle goes to the sink before any audio is read. Two coroutines then run on one
 * strand: pump_system_audio() forwards the sound and reports silence or breakdown, while
 * drain_helper_stderr() logs the diagnostics. Closing or failing of the output pipe is what tells
 * the pump that the helper has stopped.
 */
#include "listening/audio/system_audio.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/encoding/utf8.h"
#include "core/logging/log.h"
#include "listening/audio/helper_process.h"

namespace kiru::realtime {
namespace asio = boost::asio;

namespace {

auto logger() { return log::target("app_lib::realtime"); }

// Resets the variable to -1, so a second call on it does nothing and cannot close a number that
// has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Launched {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// fork + execv. Between the two only async-signal-safe calls: everything the
// child needs is prepared before the fork.
Result<Launched> launch(const std::filesystem::path& path, std::uint32_t rate) {
  const std::string path_text = path.string();
  const std::string rate_text = std::to_string(rate);
  // The array points into path_text and rate_text, which must stay alive and unchanged until exec.
  std::array<char*, 4> argv{const_cast<char*>(path_text.c_str()), const_cast<char*>("--sample-rate"),
                            const_cast<char*>(rate_text.c_str()), nullptr};
  auto failed = [&](int code) {
    return error(fmt::format(fmt::runtime(kHelperLaunchFailed), path_text, std::strerror(code)));
  };

  // Starting at -1 lets the error path close all six entries even when only the first pipe was
  // made.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    // Saved before the closes, which may overwrite errno.
    int code = errno;
    for (int* fds : {out, err, status}) close_fd(fds[0]), close_fd(fds[1]);
    return failed(code);
  }
  const pid_t parent = ::getpid();
  sigset_t all, previous;
  sigfillset(&all);
  // No handler of ours may run in the child between fork and exec.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Of the pipe descriptors, only this one is kept beside the standard streams. If it is 8, the
    // calls below close 3 to 7 and everything from 9 up. The copies made by dup2 do not carry
    // close-on-exec, so they survive into the helper.
    const int report = status[1];
    // Everything else goes; the status pipe stays until exec closes it.
    if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The app may have gone before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives exec, so without this the helper would start with every signal
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    int code = errno;
    [[maybe_unused]] auto n = ::write(report, &code, sizeof code);
    ::_exit(127);
  }
  // Taken before the mask is restored, so that call cannot disturb the fork's own errno.
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The parent must give up its write ends: while it held them, the status read below would never
  // see the end of the pipe, nor would the output reader after the helper exits.
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(status[1]);
  if (pid < 0) {
    close_fd(out[0]), close_fd(err[0]), close_fd(status[0]);
    return failed(fork_error);
  }
  // The status pipe closes at exec (nothing read) or carries exec's errno.
  int code = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  close_fd(status[0]);
  // A full int means exec failed and the child is exiting, so the blocking waitpid is short and
  // leaves no zombie.
  if (n == static_cast<ssize_t>(sizeof code)) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close_fd(out[0]), close_fd(err[0]);
    return failed(code);
  }
  return Launched{pid, out[0], err[0]};
}

}  // namespace

// Splits on line feeds and drops one carriage return before each. "a\r\nb" gives "a" and "b",
// "a\n" gives only "a", an empty line between two others is kept, and empty input gives no lines.
std::vector<std::string> helper_diagnostic_lines(std::string_view bytes) {
  std::string text = encoding::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto lf = text.find('\n', at);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    auto end = lf;
    if (end > at && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(at, end - at));
    at = lf + 1;
  }
  return lines;
}

// Keeps the diagnostics pipe empty, since a helper writing to a full pipe would block. Each read
// is split by itself, so a line that spans two reads is logged in two pieces.
asio::awaitable<void> drain_helper_stderr(asio::readable_pipe diagnostics) {
  std::vector<char> buffer(kHelperDiagnosticBytes);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await diagnostics.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) co_return;
    for (const auto& line : helper_diagnostic_lines(std::string_view(buffer.data(), n)))
      logger()->info("[audiotee] {}", line);
  }
}

asio::awaitable<void> pump_system_audio(std::shared_ptr<AudioFrameSink> sink, asio::readable_pipe output,
                                        std::chrono::milliseconds no_signal_after) {
  SinkEndedOnExit guard{sink};
  std::vector<std::uint8_t> buffer(kHelperReadBytes);
  // The first read races the deadline; the task runs on a strand, so the
  // timer's handler and the reads never overlap.
  auto first_done = std::make_shared<bool>(false);
  asio::steady_timer deadline(output.get_executor(), no_signal_after);
  deadline.async_wait([sink, first_done](boost::system::error_code ec) {
    if (!ec && !*first_done) sink->no_signal();  // the sink logs the warning
  });
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await output.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // Any outcome of the first read settles the deadline, an error or end of output included, so a
    // helper that dies early is reported by failed() alone.
    if (!*first_done) {
      *first_done = true;
      deadline.cancel();
    }
    if (ec || n == 0) {
      sink->failed();
      break;
    }
    // The span covers only the bytes just read and points into the reused buffer, so it is valid
    // only during the call.
    if (sink->frame(std::span<const std::uint8_t>(buffer.data(), n)) == SinkAnswer::Stop) break;
  }
  logger()->info("audiotee: boucle de lecture stdout terminée");
}

Result<void> spawn_audiotee(std::shared_ptr<AudioFrameSink> sink, const SystemAudioOptions& options,
                            const SystemAudioSource& source) {
  std::filesystem::path path;
  // An explicit helper path wins over the resource folder, which is then not needed.
  if (options.helper_path) {
    path = *options.helper_path;
  } else if (source.resource_dir) {
    path = *source.resource_dir / kHelperRelativePath;
  } else {
    return error(fmt::format(fmt::runtime(kHelperNotFound), "dossier des ressources introuvable"));
  }
  auto launched = launch(path, source.sample_rate);
  if (!launched) return error(launched.error());
  auto helper = std::make_shared<HelperProcess>(launched->pid);

  // Both pipes belong to one strand: the reads and the first-read deadline
  // of the output task never run at once.
  auto strand = asio::make_strand(options.io);
  asio::readable_pipe output(strand), diagnostics(strand);
  boost::system::error_code ec;
  output.assign(launched->out, ec);
  // A failed assign leaves the descriptors with this function, so both are closed by hand. After a
  // successful assign the pipe object closes its own.
  if (ec) {
    ::close(launched->out);
    ::close(launched->err);
    kill_and_release(std::move(helper));
    return error(std::string(kHelperNoStdout));
  }
  diagnostics.assign(launched->err, ec);
  // Losing the diagnostics does not stop the capture; it merely runs without the helper's log
  // lines.
  if (ec) {
    ::close(launched->err);
  } else {
    asio::co_spawn(strand, drain_helper_stderr(std::move(diagnostics)), asio::detached);
  }
  // Done before the pump starts, so the record can already hold the helper when the first frame
  // arrives. On refusal the child is killed, `output` closes as it goes out of scope, and ended()
  // is not called because the pump never ran.
  if (auto refused = sink->keep_helper(helper)) {
    kill_and_release(std::move(helper));
    return error(std::move(*refused));
  }
  asio::co_spawn(strand, pump_system_audio(std::move(sink), std::move(output), options.no_signal_after), asio::detached);
  return {};
}

}  // namespace kiru::realtime
