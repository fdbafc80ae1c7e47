// Seeded random mutations of bridge messages (well-formed calls, odd types,
// deep nesting, strings full of brackets and escapes) run against the
// reader. Built with AddressSanitizer and UBSan: a fault aborts the run;
// otherwise every input ends in a message or one of the reader's texts.
// KIRU_FUZZ_SECONDS (default 3) bounds the wall time, KIRU_FUZZ_SEED picks
// another sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "shell/bridge_message.h"
#include "support/mutator.h"
#include "support/mutator.h"

namespace kiru::shell {
namespace {

double env_number(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

std::vector<std::string> seed_messages() {
  return {
      R"({"cmd":"get_notes","args":{},"key":"k"})",
      R"({"cmd":"plugin:event|emit","args":{"event":"notes:changed","payload":{"id":"a","n":[1,2.5,-3e10,true,null]}},"key":"k"})",
      R"({"cmd":"plugin:dialog|open","args":{"options":{"filters":[{"name":"Docs","extensions":["pdf"]}]}},"key":"k"})",
      R"({"cmd":5,"args":[],"key":"k"})",
      R"({"cmd":"x","args":"\"[[[{{{\\","key":"guess"})",
      R"({"cmd":"\u00e9\ud83d\ude00","args":{"a":"\u0000"},"key":"k"})",
      R"({"key":"k","args":{"v":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]}})",
      "{\"cmd\":\"x\",\"key\":\"k\",\"args\":{\"t\":\"w\xC3\xB6rld\"}}",
      "[]",
  };
}

using kiru::testing::Mutator;

// JSON's own tokens, and runs of one bracket, sometimes past the nesting limit.
const std::vector<std::string> kTokens = {"[", "]", "{", "}", "\"", "\\", ",", ":", "null", "1e999", "-0",
                                          "\"key\":\"k\"", "\"cmd\":", "\\u", "\\ud800", "\xFF", "\xC3"};

void bracket_run(Mutator& m, std::string& s) {
  s.insert(m.below(s.size() + 1), std::string(1 + m.below(400), "[{"[m.below(2)]));
}

bool reader_text(const std::string& e) {
  return e.starts_with("invalid bridge message: ") || e.starts_with("bridge message refused: ");
}

TEST(BridgeMessageFuzz, MutatedMessagesNeverFault) {
  const double seconds = env_number("KIRU_FUZZ_SECONDS", 3);
  const auto seed = static_cast<std::uint64_t>(env_number("KIRU_FUZZ_SEED", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto seeds = seed_messages();
  const BridgeLimits limits{.max_bytes = 4096, .max_nesting = 64};

  Mutator mutate(seed);
  std::uint64_t runs = 0, read = 0, keyed = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ++runs;
    const std::string input = mutate.mutate(seeds[mutate.below(seeds.size())], kTokens, 4,
                                                    [&](std::string& s) { bracket_run(mutate, s); });
    for (const auto& l : {limits, BridgeLimits{}}) {
      auto m = read_bridge_message(input, "k", l);
      if (!m) {
        ASSERT_TRUE(reader_text(m.error())) << m.error();
        continue;
      }
      ++read;
      if (m->keyed) {
        ++keyed;
        ASSERT_TRUE(m->args.is_object());
        // What the shell does next with a read message: copy and write it.
        Json copy = m->args;
        (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  std::printf("bridge fuzz: %llu inputs, %llu read, %llu keyed (seed %llu)\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(read), static_cast<unsigned long long>(keyed),
              static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace kiru::shell
