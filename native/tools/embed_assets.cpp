// embed_assets: the build step that turns a folder into an EmbeddedAssetTable.
//
//   embed_assets --folder <dir> --prefix <identifier> --cpp <out.cpp> --asm <out.S> --blob <out.bin>
//
// Every regular file under <dir> (recursively, hidden files included) becomes
// one complete brotli stream. The streams are concatenated into <out.bin>,
// which <out.S> pulls into .rodata with .incbin, and <out.cpp> holds the entry
// table, the perfect-hash index and `<prefix>_asset_table()`. The output
// depends only on the folder's contents, so builds are reproducible.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "shell/assets/asset_hash.h"

namespace fs = std::filesystem;
namespace hash = kiru::assets::hash;

namespace {

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
// Quality 11 costs about a second per megabyte; the few large files (photos,
// the main script) get a level that is several times faster for a few percent.
constexpr std::size_t kLargeFileBytes = 1u << 20;
constexpr int kSmallFileQuality = 11;
constexpr int kLargeFileQuality = 9;
constexpr std::size_t kKeysPerBucket = 4;
constexpr std::uint32_t kMaxBucketSeed = 1u << 20;

struct Options {
  fs::path folder;
  std::string prefix;
  fs::path cpp_out;
  fs::path asm_out;
  fs::path blob_out;
};

struct File {
  std::string key;  // "/"-separated, leading "/"
  fs::path source;
  std::vector<std::uint8_t> stored;
  std::uint64_t decoded_size = 0;
  std::string error;
};

struct Index {
  std::uint64_t hash_seed = 0;
  std::vector<std::uint32_t> bucket_seeds;
  std::vector<std::uint32_t> slots;
};

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "embed_assets: " << arg << " needs a value\n";
      return std::nullopt;
    }
    std::string value = argv[++i];
    if (arg == "--folder") o.folder = value;
    else if (arg == "--prefix") o.prefix = value;
    else if (arg == "--cpp") o.cpp_out = value;
    else if (arg == "--asm") o.asm_out = value;
    else if (arg == "--blob") o.blob_out = value;
    else {
      std::cerr << "embed_assets: unknown option " << arg << "\n";
      return std::nullopt;
    }
  }
  if (o.folder.empty() || o.cpp_out.empty() || o.asm_out.empty() || o.blob_out.empty()) {
    std::cerr << "usage: embed_assets --folder <dir> --prefix <identifier> --cpp <out.cpp> --asm <out.S> --blob <out.bin>\n";
    return std::nullopt;
  }
  if (!is_identifier(o.prefix)) {
    std::cerr << "embed_assets: the prefix must be a C identifier: \"" << o.prefix << "\"\n";
    return std::nullopt;
  }
  return o;
}

std::optional<std::vector<File>> list_files(const fs::path& folder) {
  std::vector<File> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    std::cerr << "embed_assets: warning: " << folder << " does not exist; its table is empty\n";
    return files;
  }
  if (!fs::is_directory(folder, ec)) {
    std::cerr << "embed_assets: " << folder << " is not a folder\n";
    return std::nullopt;
  }
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;  // a dangling link is not a file and not an error
    if (!it->is_regular_file(type_ec)) continue;
    File f;
    f.source = it->path();
    // Lexically, so a link inside the folder keeps its own name.
    f.key = "/" + it->path().lexically_relative(folder).generic_string();
    files.push_back(std::move(f));
  }
  if (ec) {
    std::cerr << "embed_assets: cannot list " << folder << ": " << ec.message() << "\n";
    return std::nullopt;
  }
  // Byte order of the paths, so the output never depends on the file system's listing order.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) return std::nullopt;
  return bytes;
}

// Decoding right away proves the stream gives back the file exactly.
bool round_trips(const std::vector<std::uint8_t>& stored, const std::vector<std::uint8_t>& original) {
  std::vector<std::uint8_t> out(original.size() + 1);
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
    return false;
  }
  return out_size == original.size() && std::equal(original.begin(), original.end(), out.begin());
}

void compress(File& f) {
  auto input = read_file(f.source);
  if (!input) {
    f.error = "cannot read " + f.source.string();
    return;
  }
  f.decoded_size = input->size();
  const int quality = input->size() > kLargeFileBytes ? kLargeFileQuality : kSmallFileQuality;
  std::size_t capacity = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(input->size()), 64);
  f.stored.resize(capacity);
  std::size_t encoded = capacity;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input->size(), input->data(),
                             &encoded, f.stored.data())) {
    f.error = "cannot compress " + f.source.string();
    return;
  }
  f.stored.resize(encoded);
  if (!round_trips(f.stored, *input)) f.error = "the compressed stream of " + f.source.string() + " does not decode";
}

// The big files dominate, so they are started first across all cores.
bool compress_all(std::vector<File>& files) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::uintmax_t> sizes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    sizes[i] = fs::file_size(files[i].source, ec);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  const std::size_t workers =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(files.size(), 1));
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < order.size();) compress(files[order[i]]);
    });
  }
  for (auto& t : threads) t.join();

  bool ok = true;
  for (const auto& f : files) {
    if (!f.error.empty()) {
      std::cerr << "embed_assets: " << f.error << "\n";
      ok = false;
    }
  }
  return ok;
}

// Hash and displace: keys are grouped into buckets by hash; the buckets, largest
// first, each get the smallest seed that sends all their keys to free slots.
std::optional<Index> try_build_index(const std::vector<std::uint64_t>& hashes, std::size_t slot_count,
                                     std::size_t bucket_count, std::uint64_t hash_seed) {
  Index index;
  index.hash_seed = hash_seed;
  index.bucket_seeds.assign(bucket_count, 0);
  index.slots.assign(slot_count, kEmptySlot);
  const std::size_t mask = slot_count - 1;

  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t k = 0; k < hashes.size(); ++k) buckets[hash::bucket_of(hashes[k], bucket_count)].push_back(k);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    const auto& keys = buckets[b];
    if (keys.empty()) break;
    bool placed = false;
    for (std::uint32_t seed = 0; seed < kMaxBucketSeed && !placed; ++seed) {
      taken.clear();
      placed = true;
      for (std::uint32_t k : keys) {
        const std::size_t slot = hash::slot_of(hashes[k], seed, mask);
        if (index.slots[slot] != kEmptySlot || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          placed = false;
          break;
        }
        taken.push_back(slot);
      }
      if (placed) {
        index.bucket_seeds[b] = seed;
        for (std::size_t j = 0; j < keys.size(); ++j) index.slots[taken[j]] = keys[j];
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

std::optional<Index> build_index(const std::vector<File>& files) {
  const std::size_t n = files.size();
  std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(2 * n, 1));
  const std::size_t bucket_count = std::max<std::size_t>((n + kKeysPerBucket - 1) / kKeysPerBucket, 1);
  for (int round = 0; round < 8; ++round, slot_count *= 2) {
    for (std::uint64_t attempt = 0; attempt < 16; ++attempt) {
      const std::uint64_t hash_seed = attempt * hash::kMul2;
      std::vector<std::uint64_t> hashes;
      hashes.reserve(n);
      for (const auto& f : files) hashes.push_back(hash::path_hash(f.key, hash_seed));
      // Two keys with one full hash can never be told apart by any bucket seed.
      if (std::unordered_set<std::uint64_t>(hashes.begin(), hashes.end()).size() != n) continue;
      if (auto index = try_build_index(hashes, slot_count, bucket_count, hash_seed)) return index;
    }
  }
  std::cerr << "embed_assets: cannot build a perfect-hash index for " << n << " paths\n";
  return std::nullopt;
}

// A C++ string literal holding exactly `bytes`; octal escapes have a fixed
// length of three digits, so the next character can never extend them.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

template <typename T>
void write_array(std::ostream& out, const char* type, const char* name, const std::vector<T>& values) {
  out << "constexpr " << type << ' ' << name << "[] = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i % 12 == 0 ? "\n    " : " ") << values[i] << "u,";
  }
  out << "\n};\n";
}

std::string generate_cpp(const Options& o, const std::vector<File>& files, const std::vector<std::uint64_t>& offsets,
                         std::uint64_t blob_size, const Index& index) {
  const std::string blob = o.prefix + "_asset_blob";
  std::ostringstream out;
  std::string folder = o.folder.generic_string();
  std::replace_if(folder.begin(), folder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  out << "// Generated by embed_assets from the files of " << folder << ". Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"shell/assets/embedded_assets.h\"\n\n"
      << "extern \"C\" const std::uint8_t " << blob << "[];\n\n"
      << "namespace {\n\n";
  if (!files.empty()) {
    out << "constexpr kiru::assets::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const File& f = files[i];
      out << "    {std::string_view(" << cpp_literal(f.key) << ", " << f.key.size() << "), " << offsets[i] << "u, "
          << f.stored.size() << "u, " << f.decoded_size << "u},\n";
    }
    out << "};\n";
  }
  write_array(out, "std::uint32_t", "kBucketSeeds", index.bucket_seeds);
  write_array(out, "std::uint32_t", "kSlots", index.slots);
  out << "\nconstinit const kiru::assets::EmbeddedAssetTable kTable{\n"
      << "    .blob = " << blob << ",\n"
      << "    .blob_size = " << blob_size << "u,\n"
      << "    .entries = " << (files.empty() ? "{}" : "kEntries") << ",\n"
      << "    .hash_seed = " << index.hash_seed << "ull,\n"
      << "    .bucket_seeds = kBucketSeeds,\n"
      << "    .slots = kSlots,\n"
      << "};\n\n"
      << "}  // namespace\n\n"
      << "KIRU_DECLARE_ASSET_TABLE(" << o.prefix << ");\n\n"
      << "const kiru::assets::EmbeddedAssetTable& " << o.prefix << "_asset_table() { return kTable; }\n";
  return out.str();
}

std::string generate_asm(const Options& o) {
  const std::string blob = o.prefix + "_asset_blob";
  const std::string blob_end = blob + "_end";
  std::ostringstream out;
  out << "/* Generated by embed_assets: the brotli streams of " << o.prefix << "_asset_table(). Do not edit. */\n"
      << "    .section .rodata\n"
      << "    .balign 16\n"
      << "    .globl " << blob << "\n"
      << "    .hidden " << blob << "\n"
      << "    .type " << blob << ", @object\n"
      << blob << ":\n"
      << "    .incbin " << asm_string(fs::absolute(o.blob_out).string()) << "\n"
      << "    .globl " << blob_end << "\n"
      << "    .hidden " << blob_end << "\n"
      << blob_end << ":\n"
      << "    .size " << blob << ", " << blob_end << " - " << blob << "\n"
      << "    .section .note.GNU-stack,\"\",@progbits\n";
  return out.str();
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "embed_assets: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) return 2;

  auto files = list_files(options->folder);
  if (!files || !compress_all(*files)) return 1;
  const auto index = build_index(*files);
  if (!index) return 1;

  std::vector<std::uint64_t> offsets;
  std::uint64_t blob_size = 0;
  {
    std::ofstream blob(options->blob_out, std::ios::binary | std::ios::trunc);
    for (const auto& f : *files) {
      offsets.push_back(blob_size);
      blob.write(reinterpret_cast<const char*>(f.stored.data()), static_cast<std::streamsize>(f.stored.size()));
      blob_size += f.stored.size();
    }
    blob.close();
    if (!blob) {
      std::cerr << "embed_assets: cannot write " << options->blob_out << "\n";
      return 1;
    }
  }
  if (!write_text(options->asm_out, generate_asm(*options))) return 1;
  if (!write_text(options->cpp_out, generate_cpp(*options, *files, offsets, blob_size, *index))) return 1;
  return 0;
}
