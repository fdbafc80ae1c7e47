#pragma once
// A program started by a test with changed environment entries, its standard
// output and standard error as pipes: read with a deadline, kill, wait for
// its exit with a deadline. The destructor kills and reaps what is left.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kiru::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    // "NAME=value" sets, a bare "NAME" removes.
    for (const auto& extra : extra_env) {
      auto eq = extra.find('=');
      auto key = (eq == std::string::npos ? extra : extra.substr(0, eq)) + "=";
      std::erase_if(env_strings, [&](const std::string& s) { return s.starts_with(key); });
      if (eq != std::string::npos) env_strings.push_back(extra);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    close_stdout();
    if (err_ >= 0) ::close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void close_stdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  void kill(int sig = SIGKILL) { ::kill(pid_, sig); }

  // Reads from standard output until `bytes` arrived, the pipe ended or the
  // deadline passed; what arrived.
  std::vector<std::uint8_t> read_stdout(std::size_t bytes, std::chrono::milliseconds within) {
    return read_fd(out_, bytes, within);
  }
  // Everything on standard error until it ends or the deadline passes.
  std::string read_stderr(std::chrono::milliseconds within) {
    auto bytes = read_fd(err_, SIZE_MAX, within);
    return {bytes.begin(), bytes.end()};
  }

  // The exit status (or 128 + signal) once the program ended, nullopt when it
  // is still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds within) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static std::vector<std::uint8_t> read_fd(int fd, std::size_t bytes, std::chrono::milliseconds within) {
    std::vector<std::uint8_t> got;
    auto deadline = std::chrono::steady_clock::now() + within;
    std::uint8_t buf[16384];
    while (fd >= 0 && got.size() < bytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::read(fd, buf, std::min(sizeof buf, bytes - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

}  // namespace kiru::testing
