// Meeting paths: whatever the meeting id, its encoded segment holds only letters, digits,
// "-", "_" and "%XX" (so never "/", "?" or "#"), decodes back to the id, and a URL
// parser leaves the part path as it is: the id can never reach another path.
#include <cstdint>
#include <string>

#include "base/url.h"
#include "call/meeting_path.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view PREFIX = "/api/meetings/";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool encoded_segment(std::string_view segment) {
  for (size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_')
      continue;
    if (c != '%' || i + 2 >= segment.size() || !is_hex(segment[i + 1]) || !is_hex(segment[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view meeting = fuzz_text(data, size);
  std::optional<std::string> path = norv::meeting_path(meeting);
  if (meeting == "." || meeting == "..") {
    FUZZ_CHECK(!path.has_value());
    return 0;
  }
  FUZZ_CHECK(path.has_value());
  FUZZ_CHECK(path->starts_with(PREFIX));
  const std::string_view segment = std::string_view(*path).substr(PREFIX.size());
  FUZZ_CHECK(segment.find_first_of("/?#\\") == std::string_view::npos);
  FUZZ_CHECK(encoded_segment(segment));
  FUZZ_CHECK(norv::percent_decode(segment) == meeting);

  const std::string part = norv::meeting_part_path(*path, size);
  FUZZ_CHECK(part == *path + "/parts/" + std::to_string(size));
  auto url = norv::Url::parse("http://127.0.0.1" + part);
  FUZZ_CHECK(url.ok());
  FUZZ_CHECK(url->pathname() == part);
  FUZZ_CHECK(!url->query().has_value() && !url->fragment().has_value());
  return 0;
}
