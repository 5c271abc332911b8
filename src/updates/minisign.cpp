/*
 * Reads minisign public keys and signature files and checks data against them with libsodium's
 * Ed25519. Parsing splits the text into lines, Base64-decodes the key or signature line and slices
 * the binary into fixed-width fields. verify_minisign first requires matching key ids. It then
 * checks the signature over the data, or over its BLAKE2b hash for prehashed signatures, and
 * finally checks the global signature over the signature and trusted comment. The two Base64 entry
 * points strip an outer Base64 layer, then reuse the same parsing.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace norv {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

bool sodium_ready() {
  // The static is set once on first use, so sodium_init runs once and a failure stays reported on
  // later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // Four Base64 characters decode to at most three bytes, plus three spare for an unpadded tail;
  // e.g. a 56-character key line gets 45 bytes and decodes to 42.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  // With no ignore set and no end pointer, whitespace or trailing garbage fails the whole decode.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Lines without their "\n" or "\r\n" ends.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line, but blank lines between others are kept; e.g. "a\n\nb"
  // gives "a", "", "b".
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  std::string_view key_line;
  // One line is a bare key; two lines must be a comment then the key.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && starts_with(lines[0], UNTRUSTED_PREFIX)) {
    key_line = lines[1];
  } else {
    return error("The update key isn't a minisign public key.");
  }
  auto bytes = base64_decode(key_line);
  // Key layout: 2 algorithm bytes "Ed", 8 key id bytes, 32 Ed25519 public key bytes, 42 in all.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return error("The update key isn't a minisign public key.");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return error("The update key isn't valid Base64.");
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // The signature file has four lines: untrusted comment, signature, trusted comment, global
  // signature.
  if (lines.size() != 4 || !starts_with(lines[0], UNTRUSTED_PREFIX) ||
      !starts_with(lines[2], TRUSTED_PREFIX)) {
    return error("The update signature isn't a minisign signature.");
  }
  auto sig = base64_decode(lines[1]);
  // Layout: 2 algorithm bytes, 8 key id bytes, 64 signature bytes, 74 in all; "ED" marks a
  // signature over the BLAKE2b hash, "Ed" one over the data itself.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd')) {
    return error("The update signature isn't a minisign signature.");
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return error("The update signature's global signature is malformed.");
  }
  MinisignSignature out;
  out.prehashed = (*sig)[1] == 'D';
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // The trusted comment is kept as text after its prefix; it only counts as trusted once
  // verify_minisign checks the global signature.
  out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> data) {
  if (!sodium_ready()) return error("The signature library couldn't start.");
  // A key id mismatch is rejected before any signature work.
  if (signature.key_id != key.key_id) {
    return error("The update was signed with another key.");
  }

  // crypto_generichash_BYTES_MAX is 64, the hash length prehashed signatures are made over.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const uint8_t* message = data.data();
  size_t message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return error("The update's signature doesn't match its contents.");
  }

  // The global signature binds the trusted comment to this signature.
  std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  // The global message is the 64 signature bytes followed directly by the comment bytes, with no
  // separator.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return error("The update signature's trusted comment doesn't verify.");
  }
  // An empty Status means all three checks passed.
  return {};
}

Status verify_minisign_base64(const MinisignPublicKey& key, std::string_view signature_base64,
                              std::span<const uint8_t> data) {
  auto file = base64_decode(signature_base64);
  if (!file) return error("The update signature isn't valid Base64.");
  auto signature = parse_minisign_signature(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  // The parse error's message is carried over unchanged.
  if (!signature) return error(signature.error());
  return verify_minisign(key, *signature, data);
}

}  // namespace norv
