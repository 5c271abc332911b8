// UTF-8: the one check and the one repair agree, and follow the WHATWG decoder.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

// Each case gives raw bytes and their repaired form. Validity is tested as equality with the
// repair, so is_valid_utf8 must hold exactly when to_valid_utf8 changes nothing, and every repair
// must itself be valid.
TEST(Utf8, CheckAndRepairAgree) {
  using namespace std::string_literals;
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "plain", "plain"},
      {"NUL is a character", "a\0b"s, "a\0b"s},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"overlong", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"cut short, one replacement", "\xE2\x82z", R + "z"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok" + R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
    // A NUL byte counts as a valid character here, so the string length, not a terminator, bounds
    // the check.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_TRUE(is_valid_utf8(c.repaired));
  }
}

}  // namespace
}  // namespace norv
