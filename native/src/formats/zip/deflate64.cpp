/*
 * Decompresses a raw Deflate64 stream held in memory and passes the output to a sink in chunks.
 * Inflater::run reads block after block; each block is either copied as stored or decoded by
 * codes(), once fixed() or dynamic() has built the two Huffman tables. All output goes through one
 * buffer that also serves as the history that matches copy from, so it is flushed before it
 * slides. Reading past the input yields zeros, and the decoder must test overrun() before it
 * trusts what it read.
 */
#include "formats/zip/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kiru::zip {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr std::uint64_t kWindowSize = 1u << 16;
// Output goes to a flat buffer: the last 64 KiB (the window matches copy
// from) and up to kSlack bytes after them. When it is full, everything new
// goes to the sink and the window slides to the front.
constexpr std::size_t kSlack = 1u << 15;
// 96 KiB: after a slide the window fills the first 64 KiB and 32 KiB are free.
constexpr std::size_t kBufferSize = kWindowSize + kSlack;
constexpr std::size_t kMaxChunk = 1u << 16;

// Indexed by symbol minus 257; the extra bits are added to the base. Symbol 265 is index 8: base
// 11 and one extra bit, so 11 or 12. The last entry takes 16 extra bits and covers 3 to 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last entry reaches 49153 + 16383 = 65536, exactly the window size.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code. A block may stop
// early, and the lengths it leaves out stay 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Little-endian bit reader. Past the end it reads zeros and counts them, so a
// caller checks overrun() once per symbol instead of on every refill.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> input) : data_(input), total_bits_(std::uint64_t{input.size()} * 8) {}

  // Looks without consuming, so bits past the end may be seen here without counting as overrun.
  std::uint32_t peek(unsigned count) {
    if (count_ < count) refill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  void drop(unsigned count) {
    buffer_ >>= count;
    count_ -= count;
    consumed_ += count;
  }
  std::uint32_t get(unsigned count) {
    const std::uint32_t value = peek(count);
    drop(count);
    return value;
  }
  // Bytes are loaded whole, so count_ modulo 8 is what remains of the byte being read. With 29
  // bits buffered, 5 are dropped.
  void align_to_byte() { drop(count_ & 7); }
  // Compares bits consumed, not bits loaded: refill may run past the end while the last real
  // symbols are still being decoded.
  bool overrun() const { return consumed_ > total_bits_; }

 private:
  void refill() {
    // Stopping above 56 bits leaves room for a full byte at every shift.
    while (count_ <= 56) {
      const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0;
      ++next_;
      buffer_ |= byte << count_;
      count_ += 8;
    }
  }

  std::span<const std::uint8_t> data_;
  std::uint64_t total_bits_;
  std::uint64_t consumed_ = 0;
  std::size_t next_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits_`
// input bits (bit-reversed codes, as Deflate sends them). An entry is
// (length << 9) | symbol; 0 marks bit patterns no code starts with.
class HuffmanTable {
 public:
  enum class Shape { kComplete, kIncomplete, kOversubscribed };

  // Counts the codes per length, checks that they fit, then gives each symbol its canonical code
  // and fills the table slots that begin with it. An oversubscribed set returns before the table
  // is touched, so the table must not be used for decoding after that result.
  Shape build(const std::uint8_t* lengths, std::size_t symbols) {
    std::array<std::uint16_t, kMaxCodeBits + 1> count{};
    for (std::size_t s = 0; s < symbols; ++s) ++count[lengths[s]];
    single_bit_only_ = count[1] == symbols - count[0] && count[1] <= 1;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      // The number of codes still free at this length. Lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2
      // = 0: complete. Below zero, there are more codes than bit patterns.
      left = (left << 1) - count[len];
      if (left < 0) return Shape::kOversubscribed;
    }
    bits_ = 1;
    for (unsigned len = kMaxCodeBits; len >= 1; --len)
      if (count[len] != 0) {
        // The longest code in use sets the table size, so one lookup is enough for any code.
        bits_ = len;
        break;
      }
    table_.assign(std::size_t{1} << bits_, 0);
    // Canonical code starts per length; unused symbols (length 0) take none.
    count[0] = 0;
    std::array<std::uint32_t, kMaxCodeBits + 1> next{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      // Lengths 2, 1, 2 start length 1 at 0 and length 2 at binary 10, so the symbols get 10, 0
      // and 11.
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (std::size_t s = 0; s < symbols; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t reversed = reverse(next[len]++, len);
      const auto entry = static_cast<std::uint16_t>((len << 9) | s);
      // The bits above a short code belong to whatever follows, so each of their values needs the
      // same entry. In a two-bit table, the one-bit code 0 fills slots 0 and 2.
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len) table_[i] = entry;
    }
    return left == 0 ? Shape::kComplete : Shape::kIncomplete;
  }

  // An incomplete code is acceptable only as a lone one-bit code (or none).
  bool single_bit_only() const { return single_bit_only_; }

  // The next symbol, or -1 when the input starts no code.
  int decode(BitReader& in) const {
    // The peek may take in bits of the next symbol; only the length of the code found is dropped.
    const std::uint16_t entry = table_[in.peek(bits_)];
    if (entry == 0) return -1;
    in.drop(entry >> 9);
    return entry & 0x1FF;
  }

 private:
  // Canonical codes are counted with the first-sent bit on top, but the reader puts that bit
  // lowest: 110 becomes 011.
  static std::uint32_t reverse(std::uint32_t code, unsigned len) {
    std::uint32_t out = 0;
    for (unsigned i = 0; i < len; ++i) {
      out = (out << 1) | (code & 1);
      code >>= 1;
    }
    return out;
  }

  std::vector<std::uint16_t> table_;
  unsigned bits_ = 1;
  bool single_bit_only_ = false;
};

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> input, const ChunkSink& sink) : in_(input), sink_(sink), buffer_(kBufferSize) {}

  // On an error, output not yet flushed is dropped, though the sink may already have received
  // earlier chunks.
  Result<void> run() {
    bool last = false;
    while (!last) {
      last = in_.get(1) == 1;
      const std::uint32_t type = in_.get(2);
      if (in_.overrun()) return fail("unexpected end of data");
      Result<void> block = type == 0   ? stored()
                           : type == 1 ? fixed()
                           : type == 2 ? dynamic()
                                       : fail("invalid block type");
      if (!block) return block;
    }
    return flush();
  }

 private:
  // Data that ran out explains any symbol decoded from the zero padding.
  Result<void> fail(std::string_view detail) {
    if (in_.overrun()) detail = "unexpected end of data";
    return error(std::string(kDeflate64Corrupt) + std::string(detail));
  }

  // Room for `count` (at most kSlack) more bytes at pos_.
  Result<void> make_room(std::size_t count) {
    if (pos_ + count <= buffer_.size()) return {};
    // Unsent bytes must go out before the slide, which can overwrite them.
    if (auto sent = flush(); !sent) return sent;
    // From pos_ 98304, the last 65536 bytes move to the front and pos_ becomes 65536. The two
    // ranges overlap, hence memmove.
    const std::size_t keep = std::min<std::size_t>(pos_, kWindowSize);
    std::memmove(buffer_.data(), buffer_.data() + pos_ - keep, keep);
    pos_ = flushed_ = keep;
    return {};
  }
  Result<void> put(std::uint8_t byte) {
    if (auto room = make_room(1); !room) return room;
    buffer_[pos_++] = byte;
    ++total_;
    return {};
  }

  // Sends what is pending in pieces of at most 64 KiB: a first full buffer of 96 KiB goes out as
  // 65536 and then 32768 bytes. A sink error is returned unchanged and stops the decoding.
  Result<void> flush() {
    while (flushed_ < pos_) {
      const std::size_t size = std::min(pos_ - flushed_, kMaxChunk);
      if (auto sent = sink_(std::span<const std::uint8_t>(buffer_.data() + flushed_, size)); !sent) return sent;
      flushed_ += size;
    }
    return {};
  }

  // The length field starts on a byte boundary, so the rest of the current byte is skipped first.
  // A length of 0 is valid and produces nothing.
  Result<void> stored() {
    in_.align_to_byte();
    const std::uint32_t length = in_.get(16);
    const std::uint32_t complement = in_.get(16);
    if (in_.overrun()) return fail("unexpected end of data");
    if (length != (~complement & 0xFFFF)) return fail("stored block length does not match its complement");
    for (std::uint32_t i = 0; i < length; ++i) {
      const auto byte = static_cast<std::uint8_t>(in_.get(8));
      if (in_.overrun()) return fail("unexpected end of data");
      if (auto sent = put(byte); !sent) return sent;
    }
    return {};
  }

  Result<void> fixed() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    // These lengths always form a complete code, so the result needs no check. Symbols 286 and 287
    // take part only to complete it; codes() refuses them.
    literals_.build(lengths.data(), lengths.size());
    std::array<std::uint8_t, 32> distances;
    distances.fill(5);
    distances_.build(distances.data(), distances.size());
    return codes();
  }

  Result<void> dynamic() {
    const unsigned literal_count = in_.get(5) + 257;
    const unsigned distance_count = in_.get(5) + 1;
    const unsigned length_code_count = in_.get(4) + 4;
    if (literal_count > 286) return fail("too many length or literal codes");
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < length_code_count; ++i) code_lengths[kCodeLengthOrder[i]] = in_.get(3);
    if (in_.overrun()) return fail("unexpected end of data");
    HuffmanTable length_code;
    if (length_code.build(code_lengths.data(), code_lengths.size()) != HuffmanTable::Shape::kComplete)
      return fail("invalid code lengths set");

    // Literal and distance lengths form one list, because a repeat may run from the first set into
    // the second. The array holds the largest counts, 286 and 32.
    std::array<std::uint8_t, 286 + 32> lengths{};
    const unsigned total = literal_count + distance_count;
    for (unsigned index = 0; index < total;) {
      const int symbol = length_code.decode(in_);
      if (symbol < 0) return fail("invalid code lengths set");
      if (symbol < 16) {
        lengths[index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t repeated = 0;
      unsigned times = 0;
      if (symbol == 16) {
        if (index == 0) return fail("invalid bit length repeat");
        // Symbol 16 repeats the previous length, so it cannot come first; 17 and 18 write runs of
        // zeros.
        repeated = lengths[index - 1];
        times = 3 + in_.get(2);
      } else if (symbol == 17) {
        times = 3 + in_.get(3);
      } else {
        times = 11 + in_.get(7);
      }
      // Refuses a run that would pass the declared total, which also keeps the fill inside the
      // array.
      if (index + times > total) return fail("invalid bit length repeat");
      std::fill_n(lengths.begin() + index, times, repeated);
      index += times;
      if (in_.overrun()) return fail("unexpected end of data");
    }
    if (in_.overrun()) return fail("unexpected end of data");
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return fail("missing end-of-block code");

    const auto literal_shape = literals_.build(lengths.data(), literal_count);
    // Gaps are accepted only for a lone one-bit code or an empty set; a bit pattern that falls in
    // a gap makes decode return -1.
    if (literal_shape == HuffmanTable::Shape::kOversubscribed ||
        (literal_shape == HuffmanTable::Shape::kIncomplete && !literals_.single_bit_only()))
      return fail("invalid literal/lengths set");
    const auto distance_shape = distances_.build(lengths.data() + literal_count, distance_count);
    if (distance_shape == HuffmanTable::Shape::kOversubscribed ||
        (distance_shape == HuffmanTable::Shape::kIncomplete && !distances_.single_bit_only()))
      return fail("invalid distances set");
    return codes();
  }

  // Decodes literals and matches until symbol 256. Overrun is tested before a symbol takes effect,
  // so zeros read past the end never become output.
  Result<void> codes() {
    for (;;) {
      const int symbol = literals_.decode(in_);
      if (symbol < 0) return fail("invalid literal/length code");
      if (symbol < 256) {
        if (in_.overrun()) return fail("unexpected end of data");
        if (auto sent = put(static_cast<std::uint8_t>(symbol)); !sent) return sent;
        continue;
      }
      if (symbol == 256) return in_.overrun() ? fail("unexpected end of data") : Result<void>{};
      const unsigned length_symbol = static_cast<unsigned>(symbol) - 257;
      if (length_symbol >= kLengthBase.size()) return fail("invalid literal/length code");
      const std::uint32_t length = kLengthBase[length_symbol] + in_.get(kLengthExtra[length_symbol]);
      const int distance_symbol = distances_.decode(in_);
      if (distance_symbol < 0) return fail("invalid distance code");
      const std::uint32_t distance =
          kDistanceBase[distance_symbol] + in_.get(kDistanceExtra[distance_symbol]);
      if (in_.overrun()) return fail("unexpected end of data");
      // Compared with everything produced so far, not just this block: a match may reach back into
      // earlier blocks.
      if (distance > total_) return fail("invalid distance too far back");
      // A match can be longer than the free space, so it is copied in pieces: 65538 bytes go as
      // 32768, 32768 and 2.
      for (std::uint32_t left = length; left > 0;) {
        const std::size_t piece = std::min<std::size_t>(left, kSlack);
        if (auto room = make_room(piece); !room) return room;
        // pos_ >= min(total_, 64 KiB) >= distance: the source is in the buffer.
        std::uint8_t* to = buffer_.data() + pos_;
        // Worked out anew for each piece, since make_room may have moved the buffer's contents.
        const std::uint8_t* from = to - distance;
        // Must run forward byte by byte: with distance 1, each byte copied is the source of the
        // next, repeating one value. memcpy or memmove would not give that.
        for (std::size_t i = 0; i < piece; ++i) to[i] = from[i];  // overlapping on purpose
        pos_ += piece;
        total_ += piece;
        left -= static_cast<std::uint32_t>(piece);
      }
    }
  }

  BitReader in_;
  // Held by reference, so the sink must outlive the Inflater.
  const ChunkSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;      // where the next byte goes
  std::size_t flushed_ = 0;  // buffer_[0, flushed_) went to the sink (or is the slid window)
  std::uint64_t total_ = 0;  // bytes produced so far
  HuffmanTable literals_;
  HuffmanTable distances_;
};

}  // namespace

// Each call builds a new Inflater, so no window or table carries over between streams.
Result<void> inflate_deflate64(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  return Inflater(input, sink).run();
}

}  // namespace kiru::zip
