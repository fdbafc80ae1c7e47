// Starting the system opener detached: fork twice so the opener is no child
// of ours (the middle process ends at once and is reaped here), give it its
// own session, point its standard streams at /dev/null and exec it with an
// argument vector and the user's own environment; no shell ever sees the
// address.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

#include "shell/open_external.h"
#include "shell/platform/child_environment.h"

namespace kiru::shell {

Result<void> check_external_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(boost::core::string_view(url.data(), url.size()));
  if (!parsed) return error(std::string(kInvalidAddress));
  const auto& u = *parsed;
  switch (u.scheme_id()) {
    case boost::urls::scheme::http:
    case boost::urls::scheme::https:
      // "http:foo" or "https://" name no site.
      if (!u.has_authority() || u.encoded_host().empty()) return error(std::string(kInvalidAddress));
      return {};
    default:
      if (boost::urls::grammar::ci_is_equal(u.scheme(), "mailto")) return {};
      return error(std::string(kRefusedAddress));
  }
}

namespace {

constexpr std::string_view kFallbackPath = "/usr/local/bin:/usr/bin:/bin";

Error os_error(int code) { return error(std::strerror(code)); }

// Resolved before forking: the children may only make async-signal-safe calls.
// Only absolute PATH entries count, so the working folder never supplies the opener.
Result<std::string> resolve_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty()) return os_error(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view dirs = env && *env ? std::string_view(env) : kFallbackPath;
  int failure = ENOENT;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    failure = EACCES;
  }
  return os_error(failure);
}

// Close-on-exec descriptor numbered 3 or above, so the dup2 calls onto the
// standard streams in the child can never clobber it.
int high_cloexec(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe> cloexec_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return os_error(errno);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Pipe p{high_cloexec(fds[0]), high_cloexec(fds[1])};
  if (p.read < 0 || p.write < 0) {
    const int e = errno;
    if (p.read >= 0) ::close(p.read);
    if (p.write >= 0) ::close(p.write);
    return os_error(e);
  }
  return p;
}

[[noreturn]] void report_and_exit(int report_fd, int code) {
  ssize_t ignored = ::write(report_fd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

// The opener's side, after the second fork. Async-signal-safe calls only.
[[noreturn]] void exec_opener(const char* path, char* const argv[], char* const envp[], int devnull, int report_fd) {
  ::setsid();
  if (::dup2(devnull, STDIN_FILENO) < 0 || ::dup2(devnull, STDOUT_FILENO) < 0 || ::dup2(devnull, STDERR_FILENO) < 0)
    report_and_exit(report_fd, errno);
  // Nothing of ours is inherited: no blocked or ignored signals, no open descriptors.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaction(sig, &dfl, nullptr);
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execve(path, argv, envp);
  report_and_exit(report_fd, errno);
}

// Answers once the opener has been exec'd (the report pipe closes without a
// word) or with the errno of the step that failed.
Result<void> spawn_detached(const std::string& path, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = platform::user_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int devnull = high_cloexec(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull < 0) return os_error(errno);
  auto report = cloexec_pipe();
  if (!report) {
    ::close(devnull);
    return error(report.error());
  }

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(devnull);
    ::close(report->read);
    ::close(report->write);
    return os_error(e);
  }
  if (middle == 0) {
    ::close(report->read);
    const pid_t opener = ::fork();
    if (opener < 0) report_and_exit(report->write, errno);
    if (opener > 0) ::_exit(0);
    exec_opener(path.c_str(), argv.data(), envp.data(), devnull, report->write);
  }

  ::close(devnull);
  ::close(report->write);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report->read);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return os_error(child_errno);
  return {};
}

}  // namespace

Result<void> open_external(const std::string& url, const OpenerOptions& options) {
  if (auto allowed = check_external_address(url); !allowed) return allowed;
  auto program = resolve_program(options.program);
  if (!program) return error(program.error());
  return spawn_detached(*program, {*program, url});
}

Result<std::string> find_program(const std::filesystem::path& program) { return resolve_program(program); }

Result<void> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_error(ENOENT);
  auto program = resolve_program(argv.front());
  if (!program) return error(program.error());
  std::vector<std::string> arguments = argv;
  arguments.front() = *program;
  return spawn_detached(*program, std::move(arguments));
}

}  // namespace kiru::shell
