// Minisign signatures (Ed25519): public keys, signature files and their verification.
// Both forms are accepted: "ED" signs the BLAKE2b-512 hash of the data, legacy "Ed" the
// data itself. The signature's key id must be the key's, and the global signature over
// the signature and the trusted comment must hold too. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED" (BLAKE2b-512 of the data) rather than legacy "Ed"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment: " line, then the Base64 key line.
// A bare key line is accepted too.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The updater's setting: the Base64 of a whole public-key file.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_of_file);

// The text of a signature file: untrusted comment, signature, trusted comment, global
// signature, one a line.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `data` against a parsed signature; the error names what failed.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> data);

// The manifest's form: the signature file in Base64.
Status verify_minisign_base64(const MinisignPublicKey& key, std::string_view signature_base64,
                              std::span<const uint8_t> data);

}  // namespace norv
