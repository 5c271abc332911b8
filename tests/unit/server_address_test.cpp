/*
 * Checks that normalize_server_address turns what a person types into one canonical
 * scheme-and-host string, or into one of two error sentences. Each case gives the input, the
 * expected address or error text, and whether the call succeeds.
 */
#include "server/server_address.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(NormalizeServerAddress, CanonicalFormsAndErrors) {
  struct Case {
    std::string text;
    std::string want;  // the address, or the error text
    bool ok;
  };
  // Only scheme, host and a non-default port survive. http is assumed and the host is lowercased.
  // A port equal to the scheme's default goes (80 on http, 443 on https), but 443 on http stays.
  // User info, path, query and fragment all go.
  const Case cases[] = {
      {" Example.COM ", "http://example.com", true},
      {"example.com:80", "http://example.com", true},  // the default port disappears
      {"example.com:443", "http://example.com:443", true},
      {"https://example.com:443/app?x=1#y", "https://example.com", true},
      {"user:secret@host:8080/some/path", "http://host:8080", true},
      {"http://[::1]:3000", "http://[::1]:3000", true},
      {"localhost:47310", "http://localhost:47310", true},
      {"https://example.com/", "https://example.com", true},  // no trailing slash
      {"HTTPS://B\xC3\xBC"
       "cher.de",
       "https://xn--bcher-kva.de", true},
      {"http://0x7f.1", "http://127.0.0.1", true},
      {"http://[0:0::1]", "http://[::1]", true},
      {"\t\xC2\xA0http://host:8080\n\xE3\x80\x80", "http://host:8080", true},
      {"ftp://example.com", "Use an http or https address", false},
      {"ws://example.com", "Use an http or https address", false},
      {"http://", "That isn't a web address", false},
      {"example.com:99999", "That isn't a web address", false},
      {"", "That isn't a web address", false},
      {"   ", "That isn't a web address", false},
      {"http://exa mple.com", "That isn't a web address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = normalize_server_address(c.text);
    ASSERT_EQ(result.ok(), c.ok);
    // One expectation covers both outcomes, so an ok case must match the address exactly and a
    // failing case must match the error text exactly.
    EXPECT_EQ(c.ok ? *result : result.error(), c.want);
  }
}

}  // namespace
}  // namespace norv
