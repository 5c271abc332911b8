#include "signin/identity_provider_hosts.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// Only hosts whose registrable domain is the provider's own load in the main window.
TEST(IdentityProviderHosts, CountryVariantsMustEndInACountrysPublicSuffix) {
  struct Case {
    std::string_view host;
    bool match;
  };
  const Case cases[] = {
      {"accounts.google.com", true},
      {"accounts.youtube.com", true},
      {"accounts.google.de", true},
      {"accounts.google.co.uk", true},
      {"accounts.google.com.au", true},
      {"accounts.google.co.jp", true},
      {"accounts.google.evl.io", false},  // evl.io is anyone's domain
      {"accounts.google.abc.de", false},
      {"accounts.google.xyz", false},  // a three-letter top-level domain anyone can buy
      {"accounts.google.net", false},
      {"accounts.google.uk.com", false},  // a private registry's suffix
      {"accounts.google.zz", false},      // no such country
      {"accounts.google.co.zz", false},
      {"accounts.google.abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_identity_provider_host(c.host), c.match) << c.host;
}

}  // namespace
}  // namespace norv
