// Seeded random mutations of streamed reply bodies, fed to the server-sent
// event reader in random pieces, built with AddressSanitizer and UBSan: a
// fault aborts the run. Whatever the bytes and however they are cut, the
// reader gives the payloads it gives for the whole body, each one non-empty,
// valid UTF-8, without a line feed and never "[DONE]"; it keeps no more than
// one line's limit; and a line past the limit ends the stream.
// KIRU_FUZZ_SECONDS (default 3) bounds the wall time, KIRU_FUZZ_SEED picks
// another sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/encoding/utf8.h"
#include "net/sse.h"
#include "support/mutator.h"

namespace kiru::chat {
namespace {

double env_number(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

const std::vector<std::string> kSeeds = {
    "data: {\"choices\":[{\"delta\":{\"content\":\"Caf\xC3\xA9\"}}]}\n\ndata: [DONE]\n\n",
    "event: message\r\ndata: {\"type\":\"content_block_delta\"}\r\n\r\n: comment\ndata:x\n",
    "data: \xF0\x9F\x98\x80 one\ndata: two\n\ndata:  [DONE]\ndata: after\n",
    "   data: padded   \n\n\ndata: \xE2\x82",
};

const std::vector<std::string> kPieces = {"data: ", "data:", "[DONE]", "\n", "\r\n", "\r", " ", "\t", ":", "{", "}",
                                          "\xC3", "\xA9", "\xF0\x9F", "\xFF", std::string(1, '\0'), "event: x\n",
                                          // Long enough to reach the line limit now and then.
                                          std::string(kMaxLineBytes, 'x')};

struct Outcome {
  std::vector<std::string> payloads;
  Feed last = Feed::More;
};

// Feeds `pieces` until the reader ends the stream; checks every payload and
// the buffer after every piece.
Outcome feed_all(const std::vector<std::string_view>& pieces) {
  SseLineReader reader;
  Outcome out;
  for (std::string_view piece : pieces) {
    out.last = reader.feed(piece, [&](std::string_view payload) {
      EXPECT_FALSE(payload.empty());
      EXPECT_NE(payload, kDonePayload);
      EXPECT_EQ(payload.find('\n'), std::string_view::npos);
      EXPECT_TRUE(encoding::utf8_valid(payload));
      out.payloads.emplace_back(payload);
    });
    EXPECT_LE(reader.pending_line().size(), kMaxLineBytes);
    if (out.last != Feed::More) break;
  }
  return out;
}

TEST(SseFuzz, MutatedBodiesCutAnywhereGiveTheSamePayloadsAndNeverFault) {
  const double seconds = env_number("KIRU_FUZZ_SECONDS", 3);
  const auto seed = static_cast<std::uint64_t>(env_number("KIRU_FUZZ_SEED", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

  kiru::testing::Mutator mutate(seed);
  std::uint64_t runs = 0, too_long = 0, done = 0;
  while (std::chrono::steady_clock::now() < deadline && !HasFailure()) {
    ++runs;
    const std::string body = mutate.mutate(kSeeds[mutate.below(kSeeds.size())], kPieces, 6);
    const Outcome whole = feed_all({body});

    // The same body in random pieces.
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t size = 1 + mutate.below(std::min<std::size_t>(body.size() - at, 64));
      pieces.push_back(std::string_view(body).substr(at, size));
      at += size;
    }
    const Outcome cut = feed_all(pieces);
    if (whole.last == Feed::TooLong || cut.last == Feed::TooLong) {
      // Where a piece ends decides how soon an overlong line is noticed, not whether.
      ++too_long;
      EXPECT_EQ(whole.last, Feed::TooLong);
      EXPECT_EQ(cut.last, Feed::TooLong);
      continue;
    }
    if (whole.last == Feed::Done) ++done;
    ASSERT_EQ(cut.payloads, whole.payloads) << "body: " << body;
    ASSERT_EQ(cut.last, whole.last) << "body: " << body;
  }
  std::printf("%llu bodies, %llu ended by [DONE], %llu past the line limit\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(too_long));
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace kiru::chat
