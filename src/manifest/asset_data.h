// The generated tables of embedded local-page files (see tools/embed_pages.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

struct CompressedBytes {
  const unsigned char* data;
  size_t size;
};

struct EmbeddedAsset {
  std::string path;  // "/lend.html"
  CompressedBytes brotli;
};

const std::vector<EmbeddedAsset>& embedded_assets();
// "'sha256-...'" for every script file, ordered by their text.
const std::vector<std::string>& embedded_script_hashes();

}  // namespace norv
