#include <gtest/gtest.h>

#include "server/server_address.h"

namespace norv {
namespace {

TEST(NormalizeServerAddress, CanonicalFormOrSentence) {
  struct Case {
    const char* input;
    bool ok;
    const char* expected;
  };
  const Case cases[] = {
      {" Example.COM ", true, "http://example.com"},
      {"example.com:80", true, "http://example.com"},
      {"example.com:443", true, "http://example.com:443"},
      {"https://example.com:443/app?x=1#y", true, "https://example.com"},
      {"https://example.com/", true, "https://example.com"},
      {"http://user:pass@host:8080/path", true, "http://host:8080"},
      {"http://[::1]:3000", true, "http://[::1]:3000"},
      {"localhost:47310", true, "http://localhost:47310"},
      {"http://0x7f.1:9", true, "http://127.0.0.1:9"},
      {"HTTPS://Bücher.example", true, "https://xn--bcher-kva.example"},
      {"\t\n example.org\r\n", true, "http://example.org"},
      {"\xC2\xA0" "example.org" "\xE3\x80\x80", true, "http://example.org"},  // NBSP, ideographic
      {"ftp://example.com", false, "Use an http or https address"},
      {"ws://example.com", false, "Use an http or https address"},
      {"mailto:x@example.com", true, "http://example.com"},  // read as user "mailto" at the host
      {"http://", false, "That isn't a web address"},
      {"example.com:99999", false, "That isn't a web address"},
      {"", false, "That isn't a web address"},
      {"http://exa mple.com", false, "That isn't a web address"},
  };
  for (const Case& c : cases) {
    Result<std::string> result = normalize_server_address(c.input);
    ASSERT_EQ(result.ok(), c.ok) << c.input << " -> " << (result ? *result : result.error());
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.input;
  }
}

TEST(NormalizeServerAddress, TrimsOnlyWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83x y\xE2\x80\xA8"), "x y");  // em space, line separator
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space stays
  EXPECT_EQ(trim_unicode_space("x\xC3"), "x\xC3");                  // broken UTF-8 stays
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace norv
