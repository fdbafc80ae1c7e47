// Seeded random mutations of log lines, run against the redaction scanner
// built with AddressSanitizer and UBSan: a fault aborts the run. Short lines
// must come out exactly as the rules written as regular expressions make
// them, so every secret those rules mask is masked; cut lines must be a
// redacted prefix and the marker; long lines must stay within the limit.
// KIRU_FUZZ_SECONDS (default 3) bounds the wall time, KIRU_FUZZ_SEED picks
// another sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/logging/redact.h"
#include "core/logging/redact_reference.h"
#include "support/mutator.h"

namespace kiru::log {
namespace {

double env_number(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

const std::vector<std::string> kSeeds = {
    "Deep link reçu: kiru://auth?token=abc&state=1 received",
    "open 'kiru://auth#x?code=1' now KIRU:?",
    "Authorization: Bearer sk-live_abc.def== bearer\tx",
    "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nature_1 end eyJabc.efgh.i",
    "GET /api/x?session_token=s3cr3t&limit=5;code=9 &KEY=v #id_token=z",
    R"(body {"refresh_token":"r-1","name":"n","Password" : "p1", "api_key":"k"})",
    "password: hunter2 secret = x mysecret=abc secretary: Bob token:",
    "[realtime][start] stage=websocket outcome=connecting code=123",
    "[realtime][start] stage=mint outcome=rejected status=429 code=RATE_LIMIT_EXCEEDED ?code=1&code=2",
};

// Pieces of the rules, spliced in so mutations keep reaching them.
const std::vector<std::string> kPieces = {
    "kiru:", "?", "#", "\"", "'", " ", "\t", "\n", "bearer ", "Bearer", "eyJ", "EYJ", "abcd", ".", "=", ":",
    "&",     ";", ",", "}",  "token", "access_token", "code", "auth_code", "key", "secret", "password", "apikey",
    "api_key", "id_token", "\xC3\xA9", "\xFF", "\0", "-", "_", "/", "+", "~", "[REDACTED]"};

using kiru::testing::Mutator;

constexpr std::string_view kMarkerStart = " [line cut: ";
constexpr std::string_view kMarkerEnd = " more bytes]";

TEST(RedactFuzz, MutatedLinesMatchTheRulesAndNeverFault) {
  const double seconds = env_number("KIRU_FUZZ_SECONDS", 3);
  const auto seed = static_cast<std::uint64_t>(env_number("KIRU_FUZZ_SEED", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

  Mutator mutate(seed);
  std::uint64_t runs = 0, changed = 0, cut = 0, long_lines = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ++runs;
    const std::string input = mutate.mutate(kSeeds[mutate.below(kSeeds.size())], kPieces, 6);

    // The regular expressions recurse per character: only short lines for them.
    const std::string out = redact(input);
    if (input.size() <= 1024) ASSERT_EQ(out, testing::reference_redact(input)) << "input: " << input;
    if (out != input) ++changed;

    // A cut at a random limit: a redacted prefix of at most that many bytes, then the marker.
    const std::size_t limit = mutate.below(input.size() + 1);
    const std::string line = redact_line(input, limit);
    if (input.size() > limit) {
      ++cut;
      const std::size_t marker = line.rfind(kMarkerStart);
      ASSERT_NE(marker, std::string::npos) << line;
      ASSERT_TRUE(line.ends_with(kMarkerEnd)) << line;
      const std::size_t dropped = std::stoull(line.substr(marker + kMarkerStart.size()));
      ASSERT_LE(dropped, input.size());
      const std::size_t kept = input.size() - dropped;
      ASSERT_LE(kept, limit);
      ASSERT_EQ(line.substr(0, marker), testing::reference_redact(input.substr(0, kept))) << "input: " << input;
    } else {
      ASSERT_EQ(line, out);
    }

    // Now and then the same mutation repeated past the line limit.
    if (mutate.below(64) == 0 && !input.empty()) {
      ++long_lines;
      std::string big;
      while (big.size() <= kMaxLineBytes + mutate.below(4 * kMaxLineBytes)) big += input;
      const std::string cut_line = redact_line(big);
      ASSERT_TRUE(cut_line.ends_with(kMarkerEnd));
      ASSERT_LE(cut_line.size(), 2 * kMaxLineBytes + 64);
    }
  }
  std::printf("redact fuzz: %llu lines, %llu changed, %llu cut, %llu long (seed %llu)\n",
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(changed),
              static_cast<unsigned long long>(cut), static_cast<unsigned long long>(long_lines),
              static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace kiru::log
