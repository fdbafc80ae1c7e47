// The self-updater: version order, manifests, minisign signatures made at
// test time, and whole installations into temporary folders from the
// loopback backend.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_info.h"
#include "app/command_table.h"
#include "app/updates/install.h"
#include "app/updates/manifest.h"
#include "app/updates/signature.h"
#include "app/updates/updater.h"
#include "app/updates/version_order.h"
#include "core/config/app_configuration.h"
#include "fake_backend.h"
#include "support/command_harness.h"
#include "support/update_fixture.h"

namespace kiru::updates {
namespace {

using commands::testing::Answer;
using commands::testing::ok;
using commands::testing::rejected;
using commands::testing::TestHost;
using kiru::testing::ArchiveEntry;
using kiru::testing::FakeBackend;
using kiru::testing::MinisignKey;
using kiru::testing::Reply;
using kiru::testing::TempDir;
namespace fs = std::filesystem;

TEST(VersionOrder, SemanticVersioningPrecedence) {
  // Each ranks strictly below the next.
  const char* ascending[] = {"0.9.9",        "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",   "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",        "1.2.1",            "1.2.10",        "1.10.0",
                             "2.0.0"};
  // Stopping at i + 1 keeps the second index inside the array: 13 versions give 12 neighbouring
  // pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]);
    auto b = Version::parse(ascending[i + 1]);
    // Asserted, not merely expected, because the comparisons below dereference both results.
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata after the plus sign takes no part in the order, so another build of the running
  // version does not count as newer.
  EXPECT_EQ(compare(*Version::parse("1.2.1+build.5"), *Version::parse("1.2.1")), std::strong_ordering::equal);
  // Parsing is strict: leading zeros are refused in the core and in numeric pre-release parts, as
  // are empty parts. The last entry exceeds the largest 64-bit number, 18446744073709551615, and
  // has to fail rather than wrap round to a small version.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "v1.2.3", "1.2.3+",
                          "1.2.x", "1.2.3-a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

// read_manifest has three outcomes: an error text, success without a value when nothing newer is
// offered, and success with the update. The cases cover all three against a running version of
// 1.2.1.
TEST(Manifest, NewerVersionsForThisPlatformOnly) {
  const ManifestRules rules{"linux-x86_64", *Version::parse("1.2.1"), false};
  auto manifest = [](std::string version, std::string url = "https://example.com/a.tar.gz",
                     std::string platform = "linux-x86_64") {
    return nlohmann::json{{"version", version},
                          {"notes", "Notes"},
                          {"pub_date", "2026-01-01T00:00:00Z"},
                          {"platforms", {{platform, {{"url", url}, {"signature", "c2ln"}}}}}}
        .dump();
  };
  struct Case {
    std::string name;
    std::string body;
    std::string expected;  // "none", "update <version>" or the error text
  };
  const Case cases[] = {
      {"equal", manifest("1.2.1"), "none"},
      {"older", manifest("1.1.9"), "none"},
      {"pre-release of the running version", manifest("1.2.1-rc.1"), "none"},
      {"pre-release of a later one", manifest("1.2.2-beta.1"), "update 1.2.2-beta.1"},
      {"newer", manifest("1.3.0"), "update 1.3.0"},
      {"missing platform", manifest("1.3.0", "https://example.com/a", "darwin-aarch64"),
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"bad JSON", "{\"version\": \"1.3.0\",", std::string(kBadManifest)},
      {"not a version", manifest("latest"), std::string(kBadManifest)},
      {"no platforms", R"({"version":"1.3.0"})", std::string(kBadManifest)},
      {"http archive", manifest("1.3.0", "http://example.com/a.tar.gz"), std::string(kInsecureArchive)},
      {"loopback http without the development rule", manifest("1.3.0", "http://127.0.0.1:9/a.tar.gz"),
       std::string(kInsecureArchive)},
      {"file archive", manifest("1.3.0", "file:///tmp/a.tar.gz"), std::string(kInsecureArchive)},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.body, rules);
    // The outer test separates errors from answers and the inner one tells an update from none, so
    // 1.3.0 becomes "update 1.3.0" and an equal version becomes "none".
    const std::string got = !read ? read.error() : (*read ? "update " + (*read)->version : "none");
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto with_notes = read_manifest(manifest("1.3.0"), rules);
  // Both layers must hold a value before the notes are read through them.
  ASSERT_TRUE(with_notes && *with_notes);
  EXPECT_EQ((*with_notes)->notes, "Notes");

  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{{"http://127.0.0.1:8080/a", true},
                                                                               {"http://127.9.9.9/a", true},
                                                                               {"http://[::1]/a", true},
                                                                               {"http://localhost/a", true},
                                                                               {"http://128.0.0.1/a", false},
                                                                               {"http://localhost.example.com/a", false},
                                                                               {"https://example.com/a", true}})
    EXPECT_EQ(address_allowed(url, true), allowed) << url;
}

// Runs both minisign forms through parsing and verification: the prehashed one, which signs a hash
// of the file, and the legacy one, which signs the file's bytes directly. Each failing case must
// give its own error text, so a wrong key is told apart from altered content.
TEST(Signature, MinisignFilesMadeByMinisign) {
  TempDir dir;
  MinisignKey key, other;
  const auto file = dir / "update.tar.gz";
  kiru::testing::write_text(file, std::string(5000, 'x') + "the archive");
  const auto pub = parse_public_key(key.public_key());
  ASSERT_TRUE(pub) << pub.error();

  // Folds both stages into one string. A signature that does not parse returns its error before
  // the file is looked at, so kBadSignature comes from parsing and kVerificationFailed from the
  // check itself.
  auto verify = [&](const std::string& signature_b64, const fs::path& what) -> std::string {
    auto sig = parse_signature(signature_b64);
    if (!sig) return sig.error();
    auto done = verify_file(what, *pub, *sig);
    return done ? "ok" : done.error();
  };
  // A signature file with one line changed, in Base64 again.
  auto edited = [](const std::string& b64, int line, auto change) {
    auto text = *encoding::base64_decode(b64);
    std::string s(text.begin(), text.end());
    std::vector<std::string> lines;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Lines count from 0 in a minisign signature file: untrusted comment, signature, trusted
    // comment, then the global signature that covers the trusted comment. Index 1 therefore edits
    // the signature and index 2 the trusted comment.
    change(lines[line]);
    std::string out;
    // getline removed the line ends, so they are put back to keep the file's form.
    for (const auto& l : lines) out += l + "\n";
    return kiru::testing::base64_of(out);
  };
  const auto prehashed = key.sign(file);
  const auto legacy = key.sign(file, true);
  const auto flipped = dir / "flipped.tar.gz";
  auto bytes = kiru::testing::read_text(file);
  // Flips the lowest bit of one byte, turning an 'x' into a 'y'. The length stays the same, so
  // only the cryptographic check can notice.
  bytes[100] ^= 1;
  kiru::testing::write_text(flipped, bytes);

  struct Case {
    std::string name;
    std::string signature;
    fs::path file;
    std::string expected;
  };
  const Case cases[] = {
      {"prehashed", prehashed, file, "ok"},
      {"legacy", legacy, file, "ok"},
      {"another key", other.sign(file), file, std::string(kOtherKey)},
      {"a flipped byte in the file", prehashed, flipped, std::string(kVerificationFailed)},
      {"a flipped byte, legacy", legacy, flipped, std::string(kVerificationFailed)},
      {"altered trusted comment", edited(prehashed, 2, [](std::string& l) { l += "x"; }), file,
       std::string(kVerificationFailed)},
      {"prehashed mark turned legacy", edited(prehashed, 1, [](std::string& l) {
         // The decoded line begins with two algorithm bytes, "ED" for prehashed and "Ed" for
         // legacy. Changing the second to 'd' makes the verifier check a signature over the hash
         // against the file's bytes, which must fail.
         auto raw = *encoding::base64_decode(l);
         raw[1] = 'd';
         l = encoding::base64_encode(raw);
       }),
       file, std::string(kVerificationFailed)},
      {"bad base64", "not*base64", file, std::string(kBadSignature)},
      {"truncated file", kiru::testing::base64_of("untrusted comment: x\nRWQ=\n"), file, std::string(kBadSignature)},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.signature, c.file), c.expected) << c.name;

  EXPECT_FALSE(parse_public_key("bad*key"));
  // A public key file needs the key line after its comment, so the comment alone is refused.
  EXPECT_FALSE(parse_public_key(kiru::testing::base64_of("untrusted comment: only one line\n")));
}

// The percentage is rounded down, so 9999 of 10000 gives 99 and 100 appears only when everything
// has arrived. More bytes than announced stay at 100, and an unknown or zero total gives 0 instead
// of a division by zero. The UINT64_MAX case guards against multiplying by 100 in 64 bits, which
// would overflow.
TEST(Progress, PercentOfTheKnownTotal) {
  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    std::uint32_t percent;
  };
  const Case cases[] = {{3000, 10000, 30}, {9999, 10000, 99},     {10000, 10000, 100}, {1, 3, 33},
                        {20000, 10000, 100}, {500, std::nullopt, 0}, {500, 0, 0},        {UINT64_MAX, UINT64_MAX, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total.value_or(0);
  // Only plain digits that fit 64 bits count as a length. Signs, exponents and an empty text give
  // no value, which progress_percent then treats as an unknown total.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"10000", 10000}, {"0", 0}, {"", std::nullopt}, {"1e4", std::nullopt}, {"-5", std::nullopt},
           {"+5", std::nullopt}, {"99999999999999999999", std::nullopt}})
    EXPECT_EQ(decimal_length(text), value) << text;
}

TEST(UpdaterConfiguration, DevelopmentVariablesCountInDevelopmentBuildsOnly) {
  ::setenv("KIRU_UPDATER_ENDPOINT_DEV", "http://127.0.0.1:9/latest.json", 1);
  ::setenv("KIRU_UPDATER_PUBKEY_DEV", "a-test-key", 1);
  // Read after the variables are set, since the environment is consulted when the options are
  // built.
  const auto options = configured_options();
  // The same test serves both kinds of build: one must take the variables, the other must ignore
  // them and keep the built-in endpoint and key.
  if (config::dev_overrides_enabled()) {
    EXPECT_EQ(options.endpoint, "http://127.0.0.1:9/latest.json");
    EXPECT_EQ(options.pubkey, "a-test-key");
    EXPECT_TRUE(options.loopback_http);
  } else {
    EXPECT_EQ(options.endpoint, config::updater_endpoint());
    EXPECT_EQ(options.pubkey, config::updater_pubkey());
    // Without the development overrides, plain http stays refused even for loopback addresses.
    EXPECT_FALSE(options.loopback_http);
  }
  EXPECT_EQ(options.current_version, config::kVersion);
  EXPECT_EQ(options.platform, "linux-" + std::string(app_info::kArch));
}

// An application folder in a temporary parent, an update server on the
// loopback interface and a fresh key; the host records every event.
class Installs : public ::testing::Test {
 protected:
  // The registry shares options_ with the fixture instead of holding a copy, so a test that later
  // changes the endpoint, the size limit or the download file affects the next command.
  Installs() {
    kiru::testing::make_app_folder(app_dir(), "old");
    options_->endpoint = backend_.base_url() + "/latest.json";
    options_->pubkey = key_.public_key();
    options_->current_version = "1.2.1";
    options_->platform = "linux-x86_64";
    // The backend listens on the loopback interface, and this rule lets its addresses pass for the
    // manifest and the archive.
    options_->loopback_http = true;
    options_->app_dir = app_dir();
    // Counts the restarts instead of carrying one out, so a finished installation leaves the test
    // process running.
    options_->restart = [this] { ++restarts_; };
    host_.registry.manage(options_);
    host_.registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{
        [this](std::string_view event, const Json& payload) {
          // Each event is kept as its name, a space and the payload as JSON, for example
          // "update:ready null". The lock pairs with the one in events(), so recording and reading
          // may happen on different threads.
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(event) + " " + payload.dump());
        }}));
  }

  fs::path app_dir() const { return root_ / "Kiru"; }

  // Routes a manifest for the fixture's platform, replacing the one served before. The signature
  // is passed through as given, so tests that never reach verification can use any text.
  void manifest(const std::string& version, const std::string& signature, std::string notes = "Fixes",
                std::chrono::milliseconds delay = {}) {
    nlohmann::json body{{"version", version},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", backend_.base_url() + "/update.tar.gz"},
                                                          {"signature", signature}}}}}};
    // Empty notes leave the key out altogether, which check_for_update reports as a null body.
    if (!notes.empty()) body["notes"] = notes;
    backend_.route("GET", "/latest.json", Reply::json(200, body).delay_headers(delay));
  }

  // Writes the archive, signs it (or lets `tamper` change it after), serves both.
  void publish(const std::vector<ArchiveEntry>& entries, bool tamper = false) {
    const auto file = work_ / "update.tar.gz";
    kiru::testing::write_tar_gz(file, entries);
    // Signed before any tampering, so a changed archive is served with a signature that belongs to
    // the untouched bytes.
    const auto signature = key_.sign(file);
    auto bytes = kiru::testing::read_text(file);
    // Changes one bit in the middle byte and keeps the length, so the download itself completes
    // and the refusal has to come from the signature.
    if (tamper) bytes[bytes.size() / 2] ^= 0x20;
    manifest("1.3.0", signature);
    backend_.route("GET", "/update.tar.gz", Reply::text(200, bytes, "application/octet-stream"));
  }

  // Goes through the command table as a window's call would, and returns the answer as text to
  // compare with ok() or rejected().
  std::string install() { return host_.call(commands::command_table(), "install_update"); }

  // Looks beside the application folder, in its parent, for entries with the staging prefix. An
  // empty list shows that an installation cleaned up after itself, whether it succeeded or failed.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_.path()))
      if (entry.path().filename().string().starts_with(kStagingPrefix)) left.push_back(entry.path().string());
    return left;
  }

  // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // root_ is the parent of the application folder and work_ holds the archives being made, which
  // keeps them out of the places that staging_left() and the snapshots look at.
  TempDir root_, work_;
  FakeBackend backend_;
  MinisignKey key_;
  std::shared_ptr<UpdaterOptions> options_ = std::make_shared<UpdaterOptions>();
  TestHost host_;
  int restarts_ = 0;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Each answer depends on the manifest routed just before it. An equal version gives false with
// nulls, and a newer one gives its version and notes.
TEST_F(Installs, CheckForUpdateAnswers) {
  const auto& table = commands::command_table();
  manifest("1.2.1", "c2ln");
  EXPECT_EQ(host_.call(table, "check_for_update"), R"(ok {"available":false,"version":null,"body":null})");
  manifest("1.3.0", "c2ln");
  EXPECT_EQ(host_.call(table, "check_for_update"), R"(ok {"available":true,"version":"1.3.0","body":"Fixes"})");
  manifest("1.3.0", "c2ln", "");
  EXPECT_EQ(host_.call(table, "check_for_update"), R"(ok {"available":true,"version":"1.3.0","body":null})");
  EXPECT_EQ(backend_.requests_to("/latest.json").back().header("accept"), "application/json");

  backend_.route("GET", "/latest.json", Reply::text(500, "down"));
  // A server error is reported in the same words as an unreadable manifest.
  EXPECT_EQ(host_.call(table, "check_for_update"), rejected(std::string(kBadManifest)));
  backend_.route("GET", "/latest.json",
                 Reply::json(200, {{"version", "1.3.0"}, {"padding", std::string(kMaxManifestBytes, 'x')}}));
  EXPECT_EQ(host_.call(table, "check_for_update"), rejected(std::string(kBadManifest)));
  // Plain http to a host that is not loopback is refused even though the fixture has the
  // development rule on.
  options_->endpoint = "http://example.com/latest.json";
  EXPECT_EQ(host_.call(table, "check_for_update"), rejected(std::string(kInsecureEndpoint)));
}

// The check started with the app stands in for the first check_for_update
// within its window, and for no other.
TEST_F(Installs, AnEarlyCheckAnswersTheFirstCheckOnly) {
  const auto& table = commands::command_table();
  const auto found = R"(ok {"available":true,"version":"1.3.0","body":"Fixes"})";
  // The number of manifest requests tells a reused early result from a fresh question, since the
  // answers alone could look the same.
  auto asked = [&] { return backend_.requests_to("/latest.json").size(); };
  manifest("1.3.0", "c2ln");
  start_early_check(host_.registry, host_.io.get_executor(), *options_);
  // run() returns once no work is left, so the early check has finished before the command asks.
  host_.io.run();
  ASSERT_EQ(asked(), 1u);
  // The release withdrawn since: the first check still answers the early
  // result, as a check at that moment would have; the next asks again.
  manifest("1.2.1", "c2ln");
  EXPECT_EQ(host_.call(table, "check_for_update"), found);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(host_.call(table, "check_for_update"), R"(ok {"available":false,"version":null,"body":null})");
  EXPECT_EQ(asked(), 2u);
  // An installation always asks: the early result is for check_for_update.
  EXPECT_EQ(install(), rejected(std::string(kNoUpdate)));
  // Three requests in all: the early check, the second check_for_update and the installation. The
  // first check_for_update added none.
  EXPECT_EQ(asked(), 3u);
}

// A command that finds the early check unfinished waits for its result instead of sending a
// request of its own.
TEST_F(Installs, AnEarlyCheckInFlightIsAwaited) {
  const auto& table = commands::command_table();
  manifest("1.3.0", "c2ln", "Fixes", std::chrono::milliseconds(300));
  start_early_check(host_.registry, host_.io.get_executor(), *options_);
  // Both tasks start together: the command finds the early check waiting
  // for the server's headers.
  EXPECT_EQ(host_.call(table, "check_for_update"), R"(ok {"available":true,"version":"1.3.0","body":"Fixes"})");
  // A single request shows that the command joined the early check. Two would mean that it had
  // asked again.
  EXPECT_EQ(backend_.requests_to("/latest.json").size(), 1u);
}

// An early result that failed or has outlived its window must not be passed on: the command asks
// the server again and answers from the new manifest.
TEST_F(Installs, AnEarlyCheckIsNotTakenWhenFailedOrStale) {
  const auto& table = commands::command_table();
  struct Case {
    std::string name;
    Reply early;
    // How long the early result may be used. With 0 ms the window is already over when the command
    // comes.
    std::chrono::milliseconds fresh_for;
  };
  const Case cases[] = {
      {"failed", Reply::text(500, "down"), kEarlyCheckFreshFor},
      {"past its window", Reply::json(200, {{"version", "1.2.1"}}), std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    TestHost host;  // a registry of its own for each early check
    host.registry.manage(options_);
    backend_.route("GET", "/latest.json", c.early);
    start_early_check(host.registry, host.io.get_executor(), *options_, c.fresh_for);
    host.io.run();
    // The backend keeps counting across the cases, so the check below is relative: exactly one
    // request more than before.
    const auto before = backend_.requests_to("/latest.json").size();
    manifest("1.3.0", "c2ln");
    EXPECT_EQ(host.call(table, "check_for_update"), R"(ok {"available":true,"version":"1.3.0","body":"Fixes"})")
        << c.name;
    EXPECT_EQ(backend_.requests_to("/latest.json").size(), before + 1) << c.name;
  }
}

TEST_F(Installs, TheAppGoesWhileAnEarlyCheckWaits) {
  // The server answers long after the host's loop is gone: the early check
  // and the command awaiting it go with it (each holding the other, neither
  // may keep the pair alive), the command's call dropped unanswered.
  manifest("1.3.0", "c2ln", "Fixes", std::chrono::seconds(30));
  // Declared outside the block so that it outlives the host, whose destruction is what settles the
  // call.
  Answer answer;
  {
    TestHost host;
    host.registry.manage(options_);
    start_early_check(host.registry, host.io.get_executor(), *options_);
    commands::route(commands::command_table(), host.host(),
                    commands::Invocation{"check_for_update", Json::object(), "main"}, answer.responder());
    // The loop needs its own thread because this one has to wait for the request and then stop the
    // loop while the check is still pending.
    std::thread loop([&] { host.io.run(); });
    // Makes sure the early check has reached the server; stopping earlier could end the test
    // before anything was in flight.
    EXPECT_TRUE(backend_.wait_for_requests(1));
    host.io.stop();
    // run() has to return on the other thread before the host and its loop are destroyed at the
    // end of the block.
    loop.join();
  }
  // This text appears when the responder is destroyed unused. If the check and the command kept
  // each other alive, it would never be released and the answer would not come.
  EXPECT_EQ(answer.text(), rejected("call ended without an answer"));
}

TEST_F(Installs, AGoodArchiveReplacesTheFolderAndRestarts) {
  // The archive's top folder is Kiru-1.3.0 while the installed one is Kiru, so the names need not
  // match and the installed folder keeps its own.
  publish(kiru::testing::app_entries("Kiru-1.3.0", "new"));
  EXPECT_EQ(install(), ok(nullptr));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(kiru::testing::read_text(app_dir() / "resources" / "marker.txt"), "new");
  EXPECT_TRUE(fs::status(app_dir() / "kiru").permissions() == fs::perms(0755));
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
  const auto seen = events();
  // Asserted because the lines below index the last two events.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "update:ready null");
  // The full percentage comes directly before the ready event. Earlier progress events are left
  // open, since their number depends on how the download is split.
  EXPECT_EQ(seen[seen.size() - 2], R"(update:progress {"percent":100})");
  const auto download = backend_.requests_to("/update.tar.gz");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("accept"), "application/octet-stream");
}

// Expects one progress event per piece received. Cuts at 3000, 6000 and 9000 of 10000 bytes make
// four pieces, giving 30, 60, 90 and 100 under a known length and 0 four times without one.
TEST_F(Installs, ProgressFollowsTheContentLength) {
  struct Case {
    std::string name;
    Reply reply;
    std::vector<std::string> expected;
  };
  const std::string body(10000, 'b');
  const auto ready = "update:ready null";
  auto percent = [](int p) { return "update:progress {\"percent\":" + std::to_string(p) + "}"; };
  Case cases[] = {
      {"under a Content-Length",
       Reply::text(200, body).split_at({3000, 6000, 9000}, std::chrono::milliseconds(50)).framed_by_length(),
       {percent(30), percent(60), percent(90), percent(100), ready}},
      {"chunked, no length",
       Reply::text(200, body).split_at({3000, 6000, 9000}, std::chrono::milliseconds(50)),
       {percent(0), percent(0), percent(0), percent(0), ready}},
      {"a length that is not decimal",
       Reply::text(200, body).split_at({3000, 6000, 9000}, std::chrono::milliseconds(50)),
       {percent(0), percent(0), percent(0), percent(0), ready}},
  };
  // "1e4" would be 10000 to a lenient number parser. decimal_length refuses it, so the total
  // counts as unknown and the percentage stays at 0.
  cases[2].reply.content_length = "1e4";
  for (auto& c : cases) {
    const auto file = work_ / "body";
    kiru::testing::write_text(file, body);
    // The signature is valid for these plain bytes, so verification passes.
    manifest("1.3.0", key_.sign(file));
    backend_.route("GET", "/update.tar.gz", c.reply);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    // Signed, so it reaches the unpacking, which finds no archive.
    EXPECT_EQ(install(), rejected(std::string(kBadArchive))) << c.name;
    // The ready event is sent before unpacking, so it is expected here although the installation
    // is then rejected.
    EXPECT_EQ(events(), c.expected) << c.name;
    EXPECT_EQ(staging_left(), std::vector<std::string>{}) << c.name;
  }
}

// Every refusal, whether for the signature or for an entry in the archive, must leave the
// installed folder unchanged, no staging folder behind and nothing written outside.
TEST_F(Installs, RefusedArchivesLeaveTheFolderAsItWas) {
  const auto good = kiru::testing::app_entries("Kiru", "new");
  // Adds one bad entry to an otherwise good archive, so the refusal can only be due to that entry.
  auto with = [&](ArchiveEntry extra) {
    auto entries = good;
    entries.push_back(std::move(extra));
    return entries;
  };
  auto without_executable = good;
  // Entry 1 of app_entries is the executable. This removal and the mode change below both rely on
  // that position.
  without_executable.erase(without_executable.begin() + 1);
  auto not_executable = good;
  not_executable[1].mode = 0644;
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    bool tamper;
    std::string expected;
  };
  const Case cases[] = {
      {"tampered", good, true, std::string(kVerificationFailed)},
      {"traversal", with({"Kiru/../../escaped", "x"}), false, std::string(kBadArchive)},
      {"absolute path", with({"/tmp/kiru-absolute", "x"}), false, std::string(kBadArchive)},
      {"second top folder", with({"Other/file", "x"}), false, std::string(kBadArchive)},
      {"symlink leaving", with({"Kiru/resources/out", "", 0777, AE_IFLNK, "../../.."}), false,
       std::string(kBadArchive)},
      {"absolute symlink", with({"Kiru/resources/etc", "", 0777, AE_IFLNK, "/etc"}), false, std::string(kBadArchive)},
      // "here" names the top folder itself, so "here/.." would be its parent.
      {"symlink climbing after a name", with({"Kiru/resources/up", "", 0777, AE_IFLNK, "here/../.."}), false,
       std::string(kBadArchive)},
      {"hard link outside", with({"Kiru/resources/hard", "", 0644, AE_IFREG, "", "/etc/passwd"}), false,
       std::string(kBadArchive)},
      {"device", with({"Kiru/resources/null", "", 0666, AE_IFCHR}), false, std::string(kBadArchive)},
      {"fifo", with({"Kiru/resources/pipe", "", 0666, AE_IFIFO}), false, std::string(kBadArchive)},
      {"set-user-id", with({"Kiru/resources/tool", "x", 04755}), false, std::string(kBadArchive)},
      {"no executable", without_executable, false, std::string(kBadArchive)},
      {"executable not executable", not_executable, false, std::string(kBadArchive)},
  };
  // Taken once for all cases: as none may change the folder, the same snapshot stays valid
  // throughout.
  const auto before = kiru::testing::snapshot(app_dir());
  for (const auto& c : cases) {
    publish(c.entries, c.tamper);
    EXPECT_EQ(install(), rejected(c.expected)) << c.name;
    EXPECT_EQ(kiru::testing::snapshot(app_dir()), before) << c.name;
    EXPECT_EQ(staging_left(), std::vector<std::string>{}) << c.name;
    // These are the places where the escaping entries would land. From a staging folder inside
    // root_, Kiru/../../escaped leads to root_/escaped.
    EXPECT_FALSE(fs::exists(root_ / "escaped") || fs::exists("/tmp/kiru-absolute")) << c.name;
  }
  // Signed with another key.
  const auto file = work_ / "update.tar.gz";
  kiru::testing::write_tar_gz(file, good);
  // The archive is sound and properly signed, only by a key the options do not name.
  MinisignKey other;
  manifest("1.3.0", other.sign(file));
  backend_.route("GET", "/update.tar.gz", Reply::text(200, kiru::testing::read_text(file)));
  EXPECT_EQ(install(), rejected(std::string(kOtherKey)));
  EXPECT_EQ(kiru::testing::snapshot(app_dir()), before);
  // A symbolic link that stays inside is kept.
  publish(with({"Kiru/resources/lib", "", 0777, AE_IFLNK, "../Frameworks/libpdfium.so"}));
  EXPECT_EQ(install(), ok(nullptr));
  // Read through the link: from Kiru/resources, ../Frameworks/libpdfium.so leads to the library
  // inside the same folder, so the link was kept and still resolves.
  EXPECT_EQ(kiru::testing::read_text(app_dir() / "resources" / "lib"), "library new");
  // Only the last installation restarted the app; the refused ones added nothing.
  EXPECT_EQ(restarts_, 1);
}

TEST_F(Installs, RefusedBeforeAnyDownload) {
  const auto& table = commands::command_table();
  // No newer version.
  manifest("1.2.1", "c2ln");
  EXPECT_EQ(install(), rejected(std::string(kNoUpdate)));
  // A folder holding more than the application: the build tree.
  publish(kiru::testing::app_entries("Kiru", "new"));
  // One file that is not part of the application is enough to refuse, because replacing the folder
  // would delete it.
  kiru::testing::write_text(app_dir() / "CMakeCache.txt", "build tree");
  // Taken after the extra file is added, so the comparison also shows that this file survives.
  const auto before = kiru::testing::snapshot(app_dir());
  EXPECT_EQ(host_.call(table, "install_update"), rejected(std::string(kForeignFolder)));
  EXPECT_EQ(kiru::testing::snapshot(app_dir()), before);
  // The refusal comes before the archive is requested, which is also why no progress event exists.
  EXPECT_TRUE(backend_.requests_to("/update.tar.gz").empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
}

TEST_F(Installs, DownloadFailures) {
  const auto before = kiru::testing::snapshot(app_dir());
  publish(kiru::testing::app_entries("Kiru", "new"));
  // Replaces only the archive's route; the manifest from publish() stays good, so the failure
  // comes from the download.
  backend_.route("GET", "/update.tar.gz", Reply::text(404, "gone"));
  EXPECT_EQ(install(), rejected("Download request failed with status: 404 Not Found"));
  EXPECT_TRUE(events().empty());

  // Larger than allowed: refused whether the length is announced or only sent.
  publish(kiru::testing::app_entries("Kiru", "new"));
  const auto archive = kiru::testing::read_text(work_ / "update.tar.gz");
  // One byte below the archive's size, the smallest excess that must be refused.
  options_->archive_limit = archive.size() - 1;
  const auto too_large = fmt::format(fmt::runtime(kArchiveTooLarge), archive.size() - 1);
  const auto halves = Reply::text(200, archive).split_at({archive.size() / 2}, std::chrono::milliseconds(10));
  // The first reply announces its length, so the excess is known from the headers. The second does
  // not, so it shows only as the received bytes are counted.
  for (auto reply : {Reply(halves).framed_by_length(), halves}) {
    backend_.route("GET", "/update.tar.gz", reply);
    EXPECT_EQ(install(), rejected(too_large));
    EXPECT_EQ(kiru::testing::snapshot(app_dir()), before);
    EXPECT_EQ(staging_left(), std::vector<std::string>{});
  }
  const auto seen = events();
  // events_ still holds everything since the start of this test, so this covers both oversized
  // replies.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "update:ready null"), 0);
  // The limit is restored so that the next failure can only come from writing the file.
  options_->archive_limit = kMaxArchiveBytes;

  publish(kiru::testing::app_entries("Kiru", "new"));
  // On Linux, writes to /dev/full fail with "no space left on device", which imitates a full disk.
  options_->download_file = "/dev/full";
  EXPECT_EQ(install(), rejected("I/O error: No space left on device"));
  EXPECT_EQ(kiru::testing::snapshot(app_dir()), before);
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
  EXPECT_EQ(restarts_, 0);

  // An archive of exactly the limit is taken.
  options_->download_file.reset();
  publish(kiru::testing::app_entries("Kiru", "new"));
  // Set after publish(), because the limit has to equal the size of the archive now being served.
  options_->archive_limit = kiru::testing::read_text(work_ / "update.tar.gz").size();
  EXPECT_EQ(install(), ok(nullptr));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(Installs, TwoInstallsAtOnce) {
  publish(kiru::testing::app_entries("Kiru", "new"));
  Answer first, second;
  const auto& table = commands::command_table();
  // Both commands are routed before the loop runs, so the two installations are pending together
  // when it starts.
  commands::route(table, host_.host(), commands::Invocation{"install_update", Json::object(), "main"},
                  first.responder());
  commands::route(table, host_.host(), commands::Invocation{"install_update", Json::object(), "settings"},
                  second.responder());
  // Clears the stopped state that a finished run leaves behind; while it is set, run() returns at
  // once without doing any work.
  host_.io.restart();
  host_.io.run();
  EXPECT_EQ(first.text(), ok(nullptr));
  EXPECT_EQ(second.text(), ok(nullptr));
  EXPECT_EQ(kiru::testing::read_text(app_dir() / "resources" / "marker.txt"), "new");
  // Five entries are the contents of a single installation, so the two did not leave extra files
  // in the folder.
  EXPECT_EQ(kiru::testing::snapshot(app_dir()).size(), 5u);
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kiru::updates
