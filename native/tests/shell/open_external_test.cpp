/*
 * Checks which addresses may be handed to the system's opener program and how that program is
 * started. The address tests call check_external_address alone. The others call open_external with
 * a shell script as the opener, which writes what it was given into a record file and then sleeps.
 * Because the opener runs detached, a test learns about it only by polling for those records,
 * never by waiting on a child. Environment variables, PATH and the working folder belong to the
 * whole process, so a test that changes them affects what runs after it.
 */
#include "shell/open_external.h"
#include "shell/platform/child_environment.h"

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

namespace kiru::shell {
namespace {

namespace fs = std::filesystem;

TEST(OpenExternal, OnlyWebAndMailAddressesMayBeOpened) {
  struct Case {
    std::string url;
    std::string_view refusal;  // empty: allowed
  };
  const Case cases[] = {
      {"https://example.com/", {}},
      {"http://example.com/a/b?c=d#e", {}},
      {"HTTPS://EXAMPLE.COM/", {}},
      {"HtTp://127.0.0.1:5173/", {}},
      {"mailto:someone@example.com?subject=Hi%20there", {}},
      {"MAILTO:someone@example.com", {}},
      {"https://example.com/a?b=1&c=$(id);x*'y'", {}},
      {"file:///etc/passwd", kRefusedAddress},
      {"javascript:alert(1)", kRefusedAddress},
      {"kiru://auth?token=x", kRefusedAddress},
      {"ftp://example.com/file", kRefusedAddress},
      {"data:text/html,hello", kRefusedAddress},
      {"https://example.com/<script>", kInvalidAddress},
      {"x-man-page://ls", kRefusedAddress},
      {"httpx://example.com", kRefusedAddress},
      {"/usr/bin/id", kInvalidAddress},
      {"--help", kInvalidAddress},
      {"-a https://example.com", kInvalidAddress},
      {"", kInvalidAddress},
      {" https://example.com", kInvalidAddress},
      {"https://example.com/a b", kInvalidAddress},
      {"https://", kInvalidAddress},
      {"http:example.com", kInvalidAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_external_address(c.url);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      // An ASSERT here ends the whole test, so error() is read only from a result that holds one.
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

// ---- The opener ------------------------------------------------------------

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the six X characters, so it needs a writable string of
    // its own.
    std::string tmpl = (fs::temp_directory_path() / "open-external-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports a failure there instead of throwing, which would end
    // the program from within a destructor.
    fs::remove_all(path, ec);
  }
};

// What one run of the recording opener saw.
struct Record {
  std::vector<std::string> args;
  std::map<std::string, std::string> fields;  // stdin, stdout, stderr, pid, sid, ppid
};

// A stand-in for the system opener: records its arguments and how it was
// started, then stays alive so the test can see it was not waited for.
struct RecordingOpener {
  // The order of these members matters: program and records are built from dir.path, and dir,
  // destroyed last, removes the folder only after the destructor body has signalled the openers.
  TempDir dir;
  fs::path program = dir.path / "opener.sh";
  fs::path records = dir.path / "records";
  std::vector<pid_t> started;

  RecordingOpener() {
    fs::create_directory(records);
    // fmt fills {0} with the records folder and turns doubled braces into single ones. The
    // temporary stream closes at the end of the statement, so the script is complete before it is
    // run. The script writes to a .tmp name and renames it, so a .rec file is whole as soon as it
    // can be seen. The final exec keeps the process id, so the recorded pid is that of the
    // sleeping process.
    std::ofstream(program) << fmt::format(R"(#!/bin/sh
in=$(readlink /proc/$$/fd/0)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
stat=$(cat /proc/$$/stat)
vars=$(env | grep '^KIRU_ENV_' | sort | tr '\n' ' ')
fds=$(for f in /proc/$$/fd/*; do readlink "$f"; done | tr '\n' ' ')
rec="{0}/$$"
{{
  printf 'stdin=%s\nstdout=%s\nstderr=%s\nfds=%s\npid=%s\nstat=%s\nargc=%s\n' "$in" "$out" "$err" "$fds" "$$" "$stat" "$#"
  printf 'env=%s\n' "$vars"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
}} > "$rec.tmp" && mv "$rec.tmp" "$rec.rec"
exec sleep 60
)",
                                          records.string());
    fs::permissions(program, fs::perms::owner_all);
  }

  ~RecordingOpener() {
    // Only openers whose records wait_for has read are known here.
    for (pid_t pid : started) ::kill(pid, SIGTERM);
  }

  // Waits for `count` records (the opener runs detached, so its record
  // arrives some time after open_external has answered).
  std::vector<Record> wait_for(std::size_t count) {
    // After 20 seconds the records found so far are returned, perhaps fewer than asked for, so
    // callers check the size themselves.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<fs::path> files;
    while (std::chrono::steady_clock::now() < give_up) {
      // Each scan lists the folder from the start; without clearing, a record would be counted
      // once per scan.
      files.clear();
      for (const auto& e : fs::directory_iterator(records))
        if (e.path().extension() == ".rec") files.push_back(e.path());
      if (files.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<Record> out;
    for (const auto& f : files) {
      Record r;
      std::ifstream in(f);
      for (std::string line; std::getline(in, line);) {
        // Only the first = splits the line, so env=KIRU_ENV_KEPT=user gives the key env and the
        // value KIRU_ENV_KEPT=user.
        auto eq = line.find('=');
        auto key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "arg") r.args.push_back(value);
        else r.fields[key] = value;
      }
      // "pid (comm) state ppid pgrp session ..."
      std::istringstream stat(r.fields["stat"].substr(r.fields["stat"].rfind(')') + 2));
      // Reading starts after the last ')' because the command name may itself hold spaces or
      // parentheses. From "70 (opener.sh) S 1 70 70" it takes S, 1, 70 and 70.
      std::string state, ppid, pgrp, sid;
      stat >> state >> ppid >> pgrp >> sid;
      r.fields["ppid"] = ppid;
      r.fields["sid"] = sid;
      started.push_back(std::stoi(r.fields["pid"]));
      out.push_back(std::move(r));
    }
    return out;
  }
};

// True when this process has no child at all, running or ended.
bool has_no_children() {
  // waitpid answers 0 while a child still runs and a pid for one that has ended, so only -1 with
  // ECHILD means there is none.
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The first two addresses are full of shell characters and the third has capitals in its host:
// each must arrive byte for byte, neither split or expanded by a shell nor normalised.
TEST(OpenExternal, StartsTheOpenerDetachedWithTheAddressAsItsOneArgument) {
  const std::string urls[] = {
      "https://example.com/a?b=1;c=$(id)&d='x'*",
      "mailto:someone@example.com?subject=Hello%20there&body=a'b*c",
      "HTTP://Example.COM/",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    RecordingOpener opener;
    // A descriptor of ours without close-on-exec must not reach the opener.
    const auto marker = opener.dir.path / "ours-only";
    std::ofstream(marker) << "x";
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on; the opener's fds list
    // must not show the marker.
    const int ours = ::open(marker.c_str(), O_RDONLY);
    auto opened = open_external(url, {opener.program});
    ::close(ours);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(has_no_children()) << "the opener or its starter is still a child of ours";

    auto records = opener.wait_for(1);
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.args, std::vector<std::string>{url});
    EXPECT_EQ(r.fields.at("argc"), "1");
    EXPECT_EQ(r.fields.at("stdin"), "/dev/null");
    EXPECT_EQ(r.fields.at("stdout"), "/dev/null");
    EXPECT_EQ(r.fields.at("stderr"), "/dev/null");
    EXPECT_EQ(r.fields.at("fds").find(marker.string()), std::string::npos) << r.fields.at("fds");
    EXPECT_EQ(r.fields.at("sid"), r.fields.at("pid")) << "the opener leads a session of its own";
    EXPECT_NE(r.fields.at("ppid"), std::to_string(::getpid()));
    // Still running (it sleeps), and still not ours.
    EXPECT_EQ(::kill(std::stoi(r.fields.at("pid")), 0), 0);
    EXPECT_TRUE(has_no_children());
  }
}

TEST(OpenExternal, TheOpenerGetsTheEnvironmentAsTheUserHadIt) {
  ::setenv("KIRU_ENV_KEPT", "user", 1);
  ::setenv("KIRU_ENV_CHANGED", "user", 1);
  ::unsetenv("KIRU_ENV_ADDED");
  // Changed twice, so that the value given back to the opener must be the one from before the
  // first change, not the one before the last.
  platform::set_for_web_processes("KIRU_ENV_CHANGED", "web");
  platform::set_for_web_processes("KIRU_ENV_CHANGED", "web again");
  platform::set_for_web_processes("KIRU_ENV_ADDED", "web");
  // This process, and so the web processes it starts, sees the changes.
  EXPECT_STREQ(std::getenv("KIRU_ENV_CHANGED"), "web again");
  EXPECT_STREQ(std::getenv("KIRU_ENV_ADDED"), "web");

  RecordingOpener opener;
  ASSERT_TRUE(open_external("https://example.com/", {opener.program}).ok());
  // start_detached is called directly as well, since it has to restore the environment just as
  // open_external does.
  ASSERT_TRUE(start_detached({opener.program.string(), "second"}).ok());
  auto records = opener.wait_for(2);
  ASSERT_EQ(records.size(), 2u);
  // The script sorts the variables and turns each newline into a space, hence the order and the
  // space at the end. KIRU_ENV_ADDED is missing because the user never had it.
  for (const auto& r : records) EXPECT_EQ(r.fields.at("env"), "KIRU_ENV_CHANGED=user KIRU_ENV_KEPT=user ");
}

TEST(OpenExternal, RefusedAddressesStartNothing) {
  RecordingOpener opener;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "/bin/sh", ""}) {
    SCOPED_TRACE(url);
    auto opened = open_external(url, {opener.program});
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error() == kRefusedAddress || opened.error() == kInvalidAddress) << opened.error();
  }
  // A last, allowed call: when its record is in, any earlier start would have
  // had its chance to show too.
  ASSERT_TRUE(open_external("https://example.com/sentinel", {opener.program}).ok());
  auto records = opener.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, std::vector<std::string>{"https://example.com/sentinel"});
}

TEST(OpenExternal, AnOpenerThatCannotStartAnswersTheSystemsErrorText) {
  TempDir dir;
  const auto not_executable = dir.path / "opener.txt";
  // The content is a valid script; only the missing execute permission makes the start fail.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::path program;
    std::string error;
  };
  const Case cases[] = {
      {dir.path / "missing-opener", "No such file or directory"},
      {"kiru-no-such-opener-anywhere", "No such file or directory"},
      {not_executable, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    auto opened = open_external("https://example.com/", {c.program});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    // A failed start must not leave an ended child behind either.
    EXPECT_TRUE(has_no_children());
  }
}

TEST(OpenExternal, ABareOpenerNameIsLookedUpOnAbsolutePathEntriesOnly) {
  RecordingOpener opener;
  const auto bin = opener.dir.path / "bin";
  fs::create_directory(bin);
  // The copy has the records folder written into its text, so its records land where
  // opener.wait_for looks.
  fs::copy_file(opener.program, bin / "fake-opener");
  fs::permissions(bin / "fake-opener", fs::perms::owner_all);

  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  const auto cwd = fs::current_path();
  fs::current_path(opener.dir.path);
  // "bin" relative to the working folder holds the program but must not count.
  ::setenv("PATH", "bin", 1);
  auto relative_only = open_external("https://example.com/", {"fake-opener"});
  // The opener's own commands need the usual PATH after ours.
  ::setenv("PATH", ("/nonexistent:" + bin.string() + ":" + saved).c_str(), 1);
  // The missing first entry must be passed over and the search go on to the absolute bin folder.
  auto found = open_external("https://example.com/found", {"fake-opener"});
  ::setenv("PATH", saved.c_str(), 1);
  fs::current_path(cwd);

  // Checked only after PATH and the working folder are restored: a failing ASSERT returns at once
  // and would leave them changed for later tests.
  ASSERT_FALSE(relative_only.ok());
  EXPECT_EQ(relative_only.error(), "No such file or directory");
  ASSERT_TRUE(found.ok()) << found.error();
  auto records = opener.wait_for(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, std::vector<std::string>{"https://example.com/found"});
}

}  // namespace
}  // namespace kiru::shell
