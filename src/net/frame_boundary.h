// Follows the frame layout of the bytes a WebSocket client reads from its server (RFC 6455
// section 5.2), so that a connection that ends can tell whether it ended between frames
// (an orderly end) or inside one, its header included (a lost connection). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norv {

class FrameBoundary {
 public:
  // Takes the next bytes the server sent after the opening handshake.
  void feed(std::string_view bytes);
  // True when every frame fed so far is complete.
  bool between_frames() const { return head_bytes_ == 0 && payload_left_ == 0; }

 private:
  // The header length that its first two bytes announce: 2, plus 2 or 8 for the extended
  // length, plus 4 for a mask.
  size_t header_length() const;

  unsigned char head_[14]{};
  size_t head_bytes_ = 0;
  uint64_t payload_left_ = 0;
};

}  // namespace norv
