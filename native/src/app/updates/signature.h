#pragma once
// Detached signatures in the minisign format, checked with OpenSSL's Ed25519.
//
// A public key file is a comment line and a line of Base64 for
// "Ed" + key id (8 bytes) + public key (32 bytes). A signature file is an
// untrusted comment, a line of Base64 for "Ed" or "ED" + key id + signature
// (64 bytes), a line "trusted comment: <text>", and a line of Base64 for the
// global signature (64 bytes) over the signature and the trusted comment's
// text. "ED" signs the file's BLAKE2b-512 hash, "Ed" (the legacy form) the
// file itself. The manifest and the configuration carry both files whole in
// Base64.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::updates {

inline constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kBadKey = "Invalid updater public key";
inline constexpr std::string_view kBadSignature = "Invalid encoding in minisign data";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From the configuration's Base64 of the key file (or of the key line alone).
Result<PublicKey> parse_public_key(std::string_view base64_file);
// From the manifest's Base64 of the signature file.
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the key id, then the signature over the file, then the global
// signature over the trusted comment. The file is read in pieces when the
// signature is prehashed; the legacy form needs it whole in memory.
Result<void> verify_file(const std::filesystem::path& file, const PublicKey& key, const Signature& signature);

}  // namespace kiru::updates
