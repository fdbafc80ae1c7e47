/*
 * Finds an asset in the embedded table by hashing its path, then unpacks its brotli stream into a
 * new buffer that the caller owns. lookup_asset drives both steps and only reads the table. A path
 * the table lacks gives an empty result silently; a stream that does not decode to its recorded
 * size gives the same result but logs an error.
 */
#include "shell/assets/embedded_assets.h"

#include <memory>

#include <brotli/decode.h>

#include "shell/assets/asset_hash.h"
#include "core/logging/log.h"

namespace kiru::assets {

const AssetEntry* EmbeddedAssetTable::find(std::string_view path) const noexcept {
  if (slots.empty() || bucket_seeds.empty()) return nullptr;
  const std::uint64_t h = hash::path_hash(path, hash_seed);
  // The path is hashed once: that hash picks a bucket, and the bucket's seed remixes it into a
  // single slot, with no probing.
  const std::uint32_t seed = bucket_seeds[hash::bucket_of(h, bucket_seeds.size())];
  const std::uint32_t index = slots[hash::slot_of(h, seed, slots.size() - 1)];
  if (index == kEmptySlot || index >= entries.size()) return nullptr;
  const AssetEntry& entry = entries[index];
  // Unknown paths land in some slot too, so only this full comparison keeps them from returning
  // another asset's entry.
  return entry.path == path ? &entry : nullptr;
}

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

// Decodes one complete stream whose output is exactly `expected` bytes long.
std::optional<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stored, std::size_t expected) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // One spare byte makes a stream that decodes to more than recorded show up
  // as output rather than as a request for more room.
  std::vector<std::uint8_t> out(expected + 1);
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  const std::size_t produced = out.size() - available_out;
  // With 10 bytes expected the buffer holds 11: a stream of 11 succeeds but fails the size test,
  // and a longer one stops asking for room. Input left over after the stream's end is refused as
  // well.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || produced != expected) return std::nullopt;
  out.resize(expected);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lookup_asset(const EmbeddedAssetTable& table, std::string_view path) {
  const AssetEntry* entry = table.find(path);
  if (entry == nullptr) return std::nullopt;
  auto bytes = decode_stream(table.stored_bytes(*entry), static_cast<std::size_t>(entry->decoded_size));
  if (!bytes) kiru::log::target()->error("Asset `{}` is stored as a broken brotli stream", entry->path);
  return bytes;
}

}  // namespace kiru::assets
