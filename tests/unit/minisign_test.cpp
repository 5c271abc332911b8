#include "updates/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include "test_paths.h"

namespace norv {
namespace {

const std::filesystem::path FIXTURES =
    std::filesystem::path(norv::testing::fixtures_dir()) / "updates";

std::string read_fixture(const char* name) {
  std::ifstream in(FIXTURES / name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::vector<uint8_t> unbase64(const std::string& text) {
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Flips one bit of the decoded bytes of Base64 line `index`, at byte `offset`.
std::string flip_in_base64_line(const std::string& file, size_t index, size_t offset) {
  auto lines = lines_of(file);
  auto bytes = unbase64(lines.at(index));
  bytes.at(offset) ^= 0x01;
  lines[index] = base64(bytes);
  return join_lines(lines);
}

class MinisignVectors : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    auto parsed = parse_minisign_public_key(read_fixture("test.pub"));
    ASSERT_TRUE(parsed) << parsed.error();
    key = *parsed;
    package = bytes_of(read_fixture("package.bin"));
    signature = read_fixture(GetParam());
  }

  Status verify(const std::string& sig_file, const std::vector<uint8_t>& data) {
    auto sig = parse_minisign_signature(sig_file);
    if (!sig) return error(sig.error());
    return verify_minisign(key, *sig, data);
  }

  MinisignPublicKey key;
  std::vector<uint8_t> package;
  std::string signature;
};

TEST_P(MinisignVectors, AcceptsTheSignedPackage) {
  auto sig = parse_minisign_signature(signature);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->prehashed, std::string(GetParam()).find("legacy") == std::string::npos);
  Status ok = verify_minisign(key, *sig, package);
  EXPECT_TRUE(ok) << ok.error();
  // The manifest's form: the whole signature file in Base64.
  Status ok64 = verify_minisign_base64(key, base64(bytes_of(signature)), package);
  EXPECT_TRUE(ok64) << ok64.error();
}

TEST_P(MinisignVectors, RejectsEveryFlippedByte) {
  auto flipped_package = package;
  flipped_package[package.size() / 2] ^= 0x01;
  EXPECT_FALSE(verify(signature, flipped_package));

  // Line 1 carries the algorithm (2 bytes), the key id (8) and the signature (64).
  EXPECT_FALSE(verify(flip_in_base64_line(signature, 1, 10 + 20), package));
  // Line 3 is the global signature over the signature and the trusted comment.
  EXPECT_FALSE(verify(flip_in_base64_line(signature, 3, 5), package));

  auto lines = lines_of(signature);
  lines[2].back() ^= 0x01;  // one byte of the trusted comment
  EXPECT_FALSE(verify(join_lines(lines), package));

  // The untrusted comment is not covered by anything: changing it is harmless.
  lines = lines_of(signature);
  lines[0] += " (edited)";
  EXPECT_TRUE(verify(join_lines(lines), package));
}

TEST_P(MinisignVectors, RejectsAnotherKeyId) {
  auto sig = parse_minisign_signature(signature);
  ASSERT_TRUE(sig);
  MinisignPublicKey renamed = key;
  renamed.key_id[0] ^= 0x01;  // the right key bytes under another id
  Status result = verify_minisign(renamed, *sig, package);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update was signed with another key.");

  auto other = parse_minisign_public_key(read_fixture("other.pub"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(verify_minisign(*other, *sig, package));
}

INSTANTIATE_TEST_SUITE_P(Forms, MinisignVectors,
                         ::testing::Values("package.bin.minisig", "package.bin.legacy.minisig"));

TEST(Minisign, AnotherKeysSignatureUnderOurKeyIdStillFails) {
  auto key = parse_minisign_public_key(read_fixture("test.pub"));
  auto sig = parse_minisign_signature(read_fixture("package.bin.other.minisig"));
  ASSERT_TRUE(key && sig);
  auto package = bytes_of(read_fixture("package.bin"));
  EXPECT_FALSE(verify_minisign(*key, *sig, package));
  sig->key_id = key->key_id;  // claims our key, but the signature is the other key's
  Status result = verify_minisign(*key, *sig, package);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update's signature doesn't match its contents.");
}

TEST(Minisign, ReadsTheUpdaterKeySetting) {
  std::string pub = read_fixture("test.pub");
  auto from_setting = decode_minisign_public_key(base64(bytes_of(pub)));
  auto from_file = parse_minisign_public_key(pub);
  ASSERT_TRUE(from_setting && from_file);
  EXPECT_EQ(from_setting->key, from_file->key);
  EXPECT_EQ(from_setting->key_id, from_file->key_id);
  // "untrusted comment: minisign public key BA1D..." names the id in big-endian hex of
  // the little-endian bytes: check the id read matches the comment.
  char hex[17] = {};
  for (int i = 0; i < 8; ++i)
    snprintf(hex + 2 * i, 3, "%02X", from_file->key_id[static_cast<size_t>(7 - i)]);
  EXPECT_NE(pub.find(hex), std::string::npos) << hex;
}

TEST(Minisign, RejectsMalformedInput) {
  const char* keys[] = {"", "not base64!", "untrusted comment: x\nRWQ=\n", "one\ntwo\nthree\n"};
  for (auto k : keys) EXPECT_FALSE(parse_minisign_public_key(k)) << k;
  EXPECT_FALSE(decode_minisign_public_key("%%%"));

  std::string sig = read_fixture("package.bin.minisig");
  auto lines = lines_of(sig);
  EXPECT_FALSE(parse_minisign_signature(join_lines({lines[0], lines[1], lines[2]})));
  auto wrong_prefix = lines;
  wrong_prefix[2] = "comment: " + wrong_prefix[2].substr(17);
  EXPECT_FALSE(parse_minisign_signature(join_lines(wrong_prefix)));
  auto unknown_algorithm = lines;
  auto raw = unbase64(lines[1]);
  raw[1] = 'X';
  unknown_algorithm[1] = base64(raw);
  EXPECT_FALSE(parse_minisign_signature(join_lines(unknown_algorithm)));
}

}  // namespace
}  // namespace norv
