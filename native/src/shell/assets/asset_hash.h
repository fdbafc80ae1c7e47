#pragma once
// The hash behind the embedded asset index. The build-time generator and the
// run-time lookup both use these functions, so a table built on one machine
// answers the same on another: bytes are combined in a fixed (little-endian)
// order whatever the host's byte order.
//
// Header-only and free of other project headers so the host generator tool can
// include it without linking the core library.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiru::assets::hash {

inline constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;

// The splitmix64 finaliser: spreads every input bit over the whole word.
constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

constexpr std::uint64_t rotl(std::uint64_t x, int r) noexcept { return (x << r) | (x >> (64 - r)); }

// One pass over the key, eight bytes per step.
constexpr std::uint64_t path_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(key.size()) * kMul1);
  std::size_t i = 0;
  const std::size_t n = key.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    for (int b = 7; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(key[i + static_cast<std::size_t>(b)]);
    h = rotl(h ^ (w * kMul2), 31) * kMul1;
  }
  if (i < n) {
    std::uint64_t w = 0;
    for (std::size_t b = n; b > i; --b) w = (w << 8) | static_cast<unsigned char>(key[b - 1]);
    h = rotl(h ^ (w * kMul2), 31) * kMul1;
  }
  return mix64(h);
}

// The bucket a key's hash falls into; its seed then places the key in a slot.
constexpr std::size_t bucket_of(std::uint64_t h, std::size_t bucket_count) noexcept {
  return static_cast<std::size_t>((h >> 32) % bucket_count);
}

// slot_mask is the slot count minus one (the count is a power of two).
constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t bucket_seed, std::size_t slot_mask) noexcept {
  return static_cast<std::size_t>(mix64(h ^ (static_cast<std::uint64_t>(bucket_seed) * kMul1 + kMul2)) & slot_mask);
}

}  // namespace kiru::assets::hash
