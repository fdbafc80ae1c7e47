#include "net/sse.h"

#include <cstring>

namespace kiru::chat {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow `lead` as the first continuation byte (the
// ranges that exclude overlong forms, surrogates and values past U+10FFFF).
inline bool valid_second(unsigned char lead, unsigned char byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

// How many bytes of data[0..size) form a valid prefix of the sequence that
// data[0] starts (at most its full length).
inline std::size_t valid_prefix(const unsigned char* data, std::size_t size, std::size_t length) {
  std::size_t n = 1;
  while (n < length && n < size) {
    const bool ok = n == 1 ? valid_second(data[0], data[1]) : (data[n] >= 0x80 && data[n] <= 0xBF);
    if (!ok) break;
    ++n;
  }
  return n;
}

// Decodes one UTF-8 sequence at `p` (already known to be valid).
inline char32_t code_point(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

}  // namespace

std::size_t Utf8Decoder::decode_run(const unsigned char* data, std::size_t size, std::string& out) {
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  while (i < size) {
    const unsigned char lead = data[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(lead);
    if (length == 0) {
      out.append(reinterpret_cast<const char*>(data + run), i - run);
      out.append(kReplacement);
      run = ++i;
      continue;
    }
    const std::size_t have = valid_prefix(data + i, size - i, length);
    if (have == length) {
      i += length;
      continue;
    }
    if (i + have == size) {
      // Valid so far, cut by the end of the piece: wait for the rest.
      out.append(reinterpret_cast<const char*>(data + run), i - run);
      return i;
    }
    out.append(reinterpret_cast<const char*>(data + run), i - run);
    out.append(kReplacement);
    i += have;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(data + run), size - run);
  return size;
}

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  if (pending_size_ != 0) {
    // Complete the sequence left over from the previous piece first.
    unsigned char joined[8];
    const std::size_t take = std::min<std::size_t>(size, 4 - pending_size_);
    std::memcpy(joined, pending_, pending_size_);
    std::memcpy(joined + pending_size_, data, take);
    const std::size_t total = pending_size_ + take;
    const std::size_t length = sequence_length(joined[0]);
    const std::size_t have = valid_prefix(joined, total, length);
    if (have == length) {
      out.append(reinterpret_cast<const char*>(joined), length);
      const std::size_t used = length - pending_size_;
      pending_size_ = 0;
      data += used;
      size -= used;
    } else if (have == total) {
      // Still unfinished (a tiny piece): keep waiting.
      std::memcpy(pending_ + pending_size_, data, take);
      pending_size_ = total;
      return;
    } else {
      out.append(kReplacement);
      const std::size_t used = have > pending_size_ ? have - pending_size_ : 0;
      pending_size_ = 0;
      data += used;
      size -= used;
    }
  }
  const std::size_t used = decode_run(data, size, out);
  pending_size_ = size - used;
  std::memcpy(pending_, data + used, pending_size_);
}

void Utf8Decoder::finish(std::string& out) {
  if (pending_size_ != 0) out.append(kReplacement);
  pending_size_ = 0;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code point that starts at `p` (valid UTF-8 assumed; a stray byte
// answers itself, which is never white space above 0x7F).
inline char32_t peek(const unsigned char* p, std::size_t size, std::size_t& length) {
  length = sequence_length(p[0]);
  if (length == 0 || length > size || valid_prefix(p, size, length) != length) {
    length = 1;
    return 0xFFFD;
  }
  return code_point(p, length);
}

// Length of the code point that ends just before `end`, or 0.
inline std::size_t last_length(const unsigned char* begin, const unsigned char* end) {
  std::size_t n = 1;
  while (n < 4 && end - n > begin && (end[-static_cast<std::ptrdiff_t>(n)] & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string_view trim(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  while (begin < end) {
    if (*begin < 0x80) {
      if (!is_unicode_space(*begin)) break;
      ++begin;
      continue;
    }
    std::size_t length = 0;
    if (!is_unicode_space(peek(begin, end - begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    if (end[-1] < 0x80) {
      if (!is_unicode_space(end[-1])) break;
      --end;
      continue;
    }
    const std::size_t n = last_length(begin, end);
    std::size_t length = 0;
    const char32_t c = peek(end - n, n, length);
    if (length != n || !is_unicode_space(c)) break;
    end -= n;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    std::size_t length = 0;
    peek(p + i, size - i, length);
    i += length;
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (std::size_t taken = 0; i < size && taken < count; ++taken) {
    std::size_t length = 0;
    peek(p + i, size - i, length);
    i += length;
  }
  return text.substr(0, i);
}

}  // namespace kiru::chat
