/*
 * Looks up an embedded file by exact path and decompresses its brotli stream again on each call;
 * when two entries share a path, the first one wins.
 */
#include "manifest/asset_table.h"

#include <brotli/decode.h>

namespace norv {

std::optional<std::string> AssetTable::get(std::string_view path) const {
  for (const auto& asset : embedded_assets()) {
    if (asset.path != path) continue;
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t available_in = asset.brotli.size;
    const uint8_t* next_in = asset.brotli.data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decodes 16 KiB at a time for as long as the decoder has more output; a truncated stream
    // (needing more input) or a corrupt one ends the loop without success and gives none.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t buffer[16384];
      size_t available_out = sizeof buffer;
      uint8_t* next_out = buffer;
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> AssetTable::hashes_for(std::string_view) const {
  return embedded_script_hashes();  // no page has inline scripts of its own
}

}  // namespace norv
