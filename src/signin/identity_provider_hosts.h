// The identity provider's sign-in hosts, which the main window loads in place: Google's
// main sign-in host, a second host its flow passes through, and the main host's country
// variants (accounts.google.de, accounts.google.co.uk). Pure; any thread.
#pragma once

#include <string_view>

namespace norv {

// A country variant is the main host's stem followed by one or two labels of two or
// three lowercase letters that together form a public suffix of a country (the last
// label has two letters), so the host's registrable domain is the provider's own:
// "accounts.google.evl.io" or "accounts.google.xyz", which anyone may register, are not.
bool is_identity_provider_host(std::string_view host);

}  // namespace norv
