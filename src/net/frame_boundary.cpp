/*
 * Tracks WebSocket frame edges byte by byte: header bytes are collected one at a time until the
 * length the first two announce is reached, then the payload length is read from them and that
 * many following bytes are skipped.
 */
#include "net/frame_boundary.h"

#include <algorithm>

namespace norv {

size_t FrameBoundary::header_length() const {
  if (head_bytes_ < 2) return 2;
  const unsigned length7 = head_[1] & 0x7Fu;
  const size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  const size_t mask = (head_[1] & 0x80u) ? 4 : 0;
  return 2 + extended + mask;
}

void FrameBoundary::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (payload_left_ > 0) {
      const uint64_t skipped = std::min<uint64_t>(payload_left_, bytes.size());
      payload_left_ -= skipped;
      bytes.remove_prefix(static_cast<size_t>(skipped));
      continue;
    }
    head_[head_bytes_++] = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (head_bytes_ < 2 || head_bytes_ < header_length()) continue;
    const unsigned length7 = head_[1] & 0x7Fu;
    uint64_t length = length7;
    if (length7 >= 126) {
      length = 0;
      const size_t extended = length7 == 126 ? 2 : 8;
      // The extended length is big-endian: 0x81 0x7E 0x01 0x00 gives length7 126, two extra bytes
      // and a length of 256; mask-key bytes are collected but not used.
      for (size_t i = 0; i < extended; ++i) length = (length << 8) | head_[2 + i];
    }
    payload_left_ = length;
    head_bytes_ = 0;
  }
}

}  // namespace norv
