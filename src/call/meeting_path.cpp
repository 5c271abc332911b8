/*
 * Builds the service's meeting and part paths. The meeting id is percent-encoded byte by byte with
 * uppercase hex, so it stays one path segment.
 */
#include "call/meeting_path.h"

namespace norv {
namespace {

bool sent_unchanged(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> meeting_path(std::string_view meeting) {
  if (meeting == "." || meeting == "..") return std::nullopt;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string path = "/api/meetings/";
  for (char byte : meeting) {
    const auto c = static_cast<unsigned char>(byte);
    if (sent_unchanged(c)) {
      path += static_cast<char>(c);
    } else {
      path += '%';
      // Example: "/" is 0x2F and becomes "%2F", high nibble 2 and low nibble F, so it can't split
      // the segment.
      path += HEX[c >> 4];
      path += HEX[c & 0xF];
    }
  }
  return path;
}

std::string meeting_part_path(std::string_view meeting_path, std::uint64_t part) {
  return std::string(meeting_path) + "/parts/" + std::to_string(part);
}

}  // namespace norv
