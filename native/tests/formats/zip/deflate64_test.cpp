// Our Deflate64 inflater: plain Deflate streams zlib wrote (valid Deflate64
// when no match is 258 long), hand-built streams using what only Deflate64
// has, and the damaged streams it must refuse.

#include "formats/zip/deflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kiru::zip {
namespace {

Result<std::string> inflate(std::span<const std::uint8_t> input) {
  std::string out;
  auto done = inflate_deflate64(input, [&](std::span<const std::uint8_t> chunk) -> Result<void> {
    EXPECT_LE(chunk.size(), 64u * 1024);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  });
  if (!done) return Error{done.error()};
  return out;
}

Result<std::string> inflate(const std::vector<std::uint8_t>& input) { return inflate(std::span(input)); }

// Random words: matches stay short, so zlib never uses length code 285.
std::string words(std::size_t size) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::uint32_t x = 7;
  std::string text;
  while (text.size() < size) {
    x = x * 1664525u + 1013904223u;
    text += kWords[x >> 29];
    text += (x & 0x100) ? '\n' : ' ';
  }
  return text;
}

std::vector<std::uint8_t> zlib_raw(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Deflate's bit order: header fields and extra bits least significant bit
// first, Huffman codes most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
    return *this;
  }
  BitWriter& code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((value >> i) & 1);
    return *this;
  }
  // Fixed Huffman literal/length symbol.
  BitWriter& fixed(unsigned symbol) {
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    return code(0xC0 + symbol - 280, 8);
  }
  std::vector<std::uint8_t> done() const { return out_; }

 private:
  void bit(unsigned b) {
    if (used_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(b << (used_ % 8));
    ++used_;
  }
  std::vector<std::uint8_t> out_;
  std::size_t used_ = 0;
};

TEST(Deflate64, DecodesStoredFixedAndDynamicBlocksFromZlib) {
  const std::string text = words(200'000);
  const std::pair<int, int> kinds[] = {{0, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {9, Z_DEFAULT_STRATEGY},
                                       {6, Z_HUFFMAN_ONLY}};
  for (const auto& [level, strategy] : kinds) {
    SCOPED_TRACE(level * 10 + strategy);
    auto out = inflate(zlib_raw(text, level, strategy));
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == text);
  }
}

// 'x', then 'a' and a run of 'a' through length code 285, then a 3-byte
// match reaching back exactly to the 'x' at `distance` (distance codes 30, 31).
TEST(Deflate64, LongLengthsAndFarDistances) {
  struct Case {
    std::uint32_t distance;
    unsigned code;
  } cases[] = {{32769, 30}, {40000, 30}, {49153, 31}, {65536, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    BitWriter w;
    w.bits(1, 1).bits(1, 2);  // final block, fixed codes
    w.fixed('x').fixed('a');
    // Runs of at most 65538 (285 with all 16 extra bits) from distance 1.
    std::uint32_t left = c.distance - 2;
    while (left > 0) {
      std::uint32_t run = std::min<std::uint32_t>(left, 65538);
      if (left - run != 0 && left - run < 3) run -= 3;  // keep every run at least 3 long
      w.fixed(285).bits(run - 3, 16).code(0, 5);
      left -= run;
    }
    const std::uint32_t base = c.code == 30 ? 32769 : 49153;
    w.fixed(257).code(c.code, 5).bits(c.distance - base, 14);
    w.fixed(256);
    auto out = inflate(w.done());
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(*out == "x" + std::string(c.distance - 1, 'a') + "xaa");
  }
}

TEST(Deflate64, DamagedStreamsAreRefused) {
  const std::vector<std::uint8_t> truncated_dynamic = [] {
    auto full = zlib_raw(words(50'000), 9, Z_DEFAULT_STRATEGY);
    full.resize(full.size() / 2);
    return full;
  }();
  struct Case {
    const char* label;
    std::vector<std::uint8_t> input;
    std::string detail;
  } cases[] = {
      {"empty", {}, "unexpected end of data"},
      {"block type 3", {0x07}, "invalid block type"},
      {"stored length mismatch", {0x01, 0x05, 0x00, 0x00, 0x00}, "stored block length does not match its complement"},
      {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, "unexpected end of data"},
      {"match before any output", BitWriter().bits(1, 1).bits(1, 2).fixed(257).code(0, 5).fixed(256).done(),
       "invalid distance too far back"},
      {"literal/length symbol 286", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(286).done(),
       "invalid literal/length code"},
      {"no final block", BitWriter().bits(0, 1).bits(1, 2).fixed('a').fixed(256).done(), "unexpected end of data"},
      {"dynamic block cut short", truncated_dynamic, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = inflate(c.input);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), std::string(kDeflate64Corrupt) + c.detail);
  }
}

TEST(Deflate64, SinkErrorStopsDecodingUnchanged) {
  const auto input = zlib_raw(words(300'000), 6, Z_DEFAULT_STRATEGY);
  int calls = 0;
  auto done = inflate_deflate64(input, [&](std::span<const std::uint8_t>) -> Result<void> {
    return ++calls == 2 ? Result<void>(error("enough")) : Result<void>{};
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "enough");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kiru::zip
