/*
 * Decodes minisign keys and signatures and checks a file against them. The two parsers check every
 * length before copying into fixed-size arrays, so verify_file needs no size checks of its own. It
 * compares key ids, gets the signed bytes from signed_message, then runs ed25519_verify twice with
 * the same key: once for the file and once for the trusted comment.
 */
#include "app/updates/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/encoding/base64.h"

namespace kiru::updates {

namespace {

// The views point into `text`, so the decoded bytes must outlive them. "a\r\nb\n" gives "a" and
// "b", with no empty line after the final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line may lack a newline. Going on would compute npos + 1, which wraps to 0, and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    text = text.substr(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The caller must have checked that N bytes can be read at `from`; N comes from the target array.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::copy(from, from + N, out.begin());
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& sig) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message for it in
  // one call, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match: a wrong signature gives 0 and other failures may be negative.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

Error io_error(int code) { return error(fmt::format("I/O error: {}", std::strerror(code))); }

// The whole file, or its BLAKE2b-512 hash read in pieces.
Result<std::vector<std::uint8_t>> signed_message(const std::filesystem::path& file, bool prehashed) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)) {
    ::close(fd);
    return error(std::string(kVerificationFailed));
  }
  std::vector<std::uint8_t> whole;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      const int e = errno;
      ::close(fd);
      return io_error(e);
    }
    if (n == 0) break;
    if (prehashed)
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    else
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
  }
  ::close(fd);
  if (!prehashed) return whole;
  std::vector<std::uint8_t> hash(64);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), hash.data(), &length) != 1 || length != 64)
    return error(std::string(kVerificationFailed));
  return hash;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = encoding::base64_decode(base64_file);
  if (!file) return error(std::string(kBadKey));
  // The file's key line; a key given as the bare line decodes to the bytes.
  std::vector<std::uint8_t> raw;
  // A bare key line decodes straight to 2 + 8 + 32 = 42 bytes; anything else is read as a key file
  // with the key on its second line.
  if (file->size() == 42 && (*file)[0] == 'E' && (*file)[1] == 'd') {
    raw = *file;
  } else {
    const auto lines = lines_of(as_text(*file));
    if (lines.size() < 2) return error(std::string(kBadKey));
    auto decoded = encoding::base64_decode(lines[1]);
    if (!decoded) return error(std::string(kBadKey));
    raw = std::move(*decoded);
  }
  // The line decoded from a key file has not been checked yet, and the copies below read up to
  // byte 42.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return error(std::string(kBadKey));
  PublicKey key;
  copy_into(key.key_id, raw.data() + 2);
  copy_into(key.key, raw.data() + 10);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = encoding::base64_decode(base64_file);
  if (!file) return error(std::string(kBadSignature));
  const auto lines = lines_of(as_text(*file));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return error(std::string(kBadSignature));
  auto sig = encoding::base64_decode(lines[1]);
  auto global = encoding::base64_decode(lines[3]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature. This has to come before the
  // indexing and copying below.
  if (!sig || !global || sig->size() != 74 || global->size() != 64) return error(std::string(kBadSignature));
  Signature out;
  if ((*sig)[0] != 'E') return error(std::string(kBadSignature));
  if ((*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[1] != 'd')
    return error(std::string(kBadSignature));
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(out.global_signature, global->data());
  return out;
}

Result<void> verify_file(const std::filesystem::path& file, const PublicKey& key, const Signature& signature) {
  // Compared before the file is read, so a signature by another key costs no reading and gets its
  // own message.
  if (key.key_id != signature.key_id) return error(std::string(kOtherKey));
  auto message = signed_message(file, signature.prehashed);
  if (!message) return error(message.error());
  if (!ed25519_verify(key, *message, signature.signature)) return error(std::string(kVerificationFailed));
  // The signed bytes are the 64 signature bytes followed directly by the comment's text, without
  // its prefix or a separator: a 20-character comment makes an 84-byte message.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, global, signature.global_signature)) return error(std::string(kVerificationFailed));
  return {};
}

}  // namespace kiru::updates
