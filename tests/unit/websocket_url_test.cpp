/*
 * Tests turning a ws or wss URL into the secure flag, host, port and request target used to
 * connect, and checks the compiled-in root certificate list. URL cases that expect failure compare
 * only ok, so their other fields go unused. Each certificate is parsed from PEM through an OpenSSL
 * memory BIO and must be a CA certificate.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/root_certificates.h"
#include "net/websocket_client.h"

namespace norv {
namespace {

TEST(WebSocketUrl, ParsedIntoHostPortAndTarget) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    uint16_t port;
    const char* target;
  };
  // Ports 80 and 443 come from the scheme when none is given, and a fragment is dropped. The host
  // is normalized (lowercase, IPv4 shorthand, punycode) and a space in the path is
  // percent-encoded. Credentials, port 0, out-of-range or non-numeric ports and malformed brackets
  // are rejected.
  const Case cases[] = {
      {"ws://127.0.0.1:47310/ws?client=desktop&system=linux", true, false, "127.0.0.1", 47310,
       "/ws?client=desktop&system=linux"},
      {"wss://app.norv.dev/ws?client=desktop&system=linux", true, true, "app.norv.dev", 443,
       "/ws?client=desktop&system=linux"},
      {"ws://example.com", true, false, "example.com", 80, "/"},
      {"ws://example.com?x=1", true, false, "example.com", 80, "/?x=1"},
      {"ws://[::1]:3000/ws", true, false, "[::1]", 3000, "/ws"},
      {"wss://[::1]/a#frag", true, true, "[::1]", 443, "/a"},
      {"WS://Example.com:8080/", true, false, "example.com", 8080, "/"},
      {"ws://127.1:8080/a b", true, false, "127.0.0.1", 8080, "/a%20b"},
      {"wss://b\xC3\xBC"
       "cher.example/",
       true, true, "xn--bcher-kva.example", 443, "/"},
      {"ws://example.com:80/", true, false, "example.com", 80, "/"},
      {"ws://user:pw@host/", false, false, "", 0, ""},
      {"http://example.com", false, false, "", 0, ""},
      {"example.com", false, false, "", 0, ""},
      {"ws://", false, false, "", 0, ""},
      {"ws://:80/", false, false, "", 0, ""},
      {"ws://host:0/", false, false, "", 0, ""},
      {"ws://host:65536/", false, false, "", 0, ""},
      {"ws://host:8x/", false, false, "", 0, ""},
      {"ws://[::1/", false, false, "", 0, ""},
      {"ws://[::1]x/", false, false, "", 0, ""},
      {"ws://user@host/", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    Result<WebSocketTarget> target = parse_websocket_url(c.url);
    ASSERT_EQ(target.ok(), c.ok) << c.url;
    // Failing cases stop here, since they have no target to inspect.
    if (!c.ok) continue;
    EXPECT_EQ(target->secure, c.secure) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
    EXPECT_EQ(target->target, c.target) << c.url;
  }
}

TEST(RootCertificates, BuiltInListHoldsPublicAuthorities) {
  auto roots = built_in_root_certificates();
  ASSERT_GT(roots.size(), 100u);
  int authorities = 0;
  for (std::string_view pem : roots) {
    // The BIO wraps the PEM text without a separate buffer. It is freed as soon as the certificate
    // is read, and the certificate is freed after the check.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr) << pem.substr(0, 80);
    // X509_check_ca returns a positive value when the certificate is a CA and zero when it is not.
    if (X509_check_ca(cert) > 0) ++authorities;
    X509_free(cert);
  }
  // Every entry must be an authority, not just most of them.
  EXPECT_EQ(authorities, static_cast<int>(roots.size()));
}

}  // namespace
}  // namespace norv
