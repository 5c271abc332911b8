/*
 * Checks that the application context's asset table serves each file in the source ui folder byte
 * for byte, and that it rejects any key other than a leading slash followed by the exact file
 * name. It also checks that the page security policy for /lend.html lists a hash for every
 * embedded script. A last test checks the size and corner transparency of the default window icon.
 */
#include "manifest/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "test_paths.h"

namespace norv {
namespace {

// Builds a script-source token by taking the SHA-256 digest, base64-encoding it with padding, and
// wrapping the result as 'sha256-…' in single quotes, the form a content security policy uses.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(AssetTable, ServesEveryUiFileExactlyAsWritten) {
  AppContext context = build_app_context();
  size_t files = 0;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(norv::testing::source_dir() + "/ui", ec)) {
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string key = "/" + entry.path().filename().string();
    auto served = context.assets.get(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(*served, bytes) << key;
    if (key.ends_with(".js")) {
      auto hashes = context.assets.hashes_for("/lend.html");
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), sha256_source(bytes)), hashes.end()) << key;
      // The 32 digest bytes encode to 44 base64 characters; the 8-character 'sha256- prefix and
      // the closing quote bring the total to 53.
      EXPECT_EQ(sha256_source(bytes).size(), 53u);
    }
  }
  // The loop only checks files it finds, so comparing counts also catches an embedded asset that
  // has no file on disk.
  EXPECT_EQ(embedded_assets().size(), files);
}

TEST(AssetTable, KeysMatchExactly) {
  AppContext context = build_app_context();
  for (const char* key : {"lend.html", "/LEND.HTML", "/lend.html/", "/../lend.html", ""})
    EXPECT_FALSE(context.assets.get(key)) << key;
}

TEST(AppContext, PolicyCarriesEveryScriptHash) {
  AppContext context = build_app_context();
  std::string policy = page_security_policy(context, "/lend.html");
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self'"));
  for (const auto& hash : embedded_script_hashes())
    EXPECT_NE(policy.find(hash), std::string::npos) << hash;
  EXPECT_NE(policy.find(
                "style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc:"),
            std::string::npos);
}

TEST(AppContext, WindowIconIsARoundedSquare) {
  RgbaImage icon = default_window_icon();
  // 32 by 32 pixels at 4 bytes each (RGBA) is 4096 bytes, and the alpha value is the fourth byte
  // of each pixel.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  auto alpha = [&](int x, int y) { return icon.pixels[static_cast<size_t>(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);  // transparent corner
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 2), 255);  // solid edge
  EXPECT_EQ(alpha(2, 16), 255);
}

}  // namespace
}  // namespace norv
