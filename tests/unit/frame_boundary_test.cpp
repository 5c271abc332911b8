/*
 * Checks FrameBoundary, which is fed a byte stream in pieces and reports whether the bytes so far
 * end exactly between WebSocket frames. Each stream is fed once whole and once a byte at a time,
 * and both runs must give the same answer. This exercises the state carried between feed calls at
 * every possible split point.
 */
#include "net/frame_boundary.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

// Builds bytes from small integers, so header bytes above 0x7F need no escapes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(FrameBoundary, TellsAnEndBetweenFramesFromOneInsideAFrame) {
  const std::string hello = bytes({0x81, 5}) + "hello";
  // A length of 126 announces a 16-bit length that follows: 0x01 0x00 is 256 payload bytes.
  const std::string medium = bytes({0x82, 126, 0x01, 0x00}) + std::string(256, 'm');
  // A length of 127 announces an eight-byte length: 0,0,0,0,0,1,0,0 read big-endian is 65536.
  const std::string large =
      bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0x00, 0x00}) + std::string(65536, 'l');
  // 0x83 sets the mask bit with a length of 3, so four mask bytes come before the three payload
  // bytes.
  const std::string masked = bytes({0x81, 0x83, 1, 2, 3, 4}) + "abc";
  const std::string empty_ping = bytes({0x89, 0});
  struct Case {
    std::string what;
    std::string stream;
    bool between;
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"whole frames", hello + empty_ping + medium + large + masked, true},
      {"one header byte", hello + bytes({0x81}), false},
      {"16-bit length announced, none of it", bytes({0x81, 126}), false},
      {"inside the 16-bit length", bytes({0x81, 126, 0x01}), false},
      {"inside the 64-bit length", bytes({0x82, 127, 0, 0, 0}), false},
      {"inside the mask", bytes({0x81, 0x83, 1, 2}), false},
      {"inside the payload", medium.substr(0, 100), false},
      {"one byte short", large.substr(0, large.size() - 1), false},
  };
  for (const Case& c : cases) {
    FrameBoundary at_once;
    at_once.feed(c.stream);
    EXPECT_EQ(at_once.between_frames(), c.between) << c.what;
    FrameBoundary byte_by_byte;
    for (char b : c.stream) byte_by_byte.feed(std::string_view(&b, 1));
    EXPECT_EQ(byte_by_byte.between_frames(), c.between) << c.what << ", byte by byte";
  }
}

}  // namespace
}  // namespace norv
