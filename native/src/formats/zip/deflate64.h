#pragma once
// Deflate64 ("enhanced deflate", Zip method 9): Deflate with a 64 KiB window,
// length code 285 meaning 3 + a 16-bit extra value, and distance codes 30 and
// 31 (14 extra bits each). No system library decodes it, hence our own.

#include <cstdint>
#include <functional>
#include <span>

#include "core/result.h"

namespace kiru::zip {

// Receives decompressed bytes in order, in chunks of at most 64 KiB; an error
// stops the decoder and is returned unchanged.
using ChunkSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Marks an error that the inflater raised itself (bad or truncated data), as
// opposed to one the sink returned.
inline constexpr std::string_view kDeflate64Corrupt = "corrupt Deflate64 data: ";

// Inflates the raw Deflate64 stream in `input` (no zlib or gzip wrapper) up to
// and including its final block; bytes after it are ignored. Errors: the sink's
// own, or kDeflate64Corrupt followed by what was wrong.
Result<void> inflate_deflate64(std::span<const std::uint8_t> input, const ChunkSink& sink);

}  // namespace kiru::zip
