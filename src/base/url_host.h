// Host parsing and serialization for the URL parser: domains, IPv4 in every notation the
// URL Standard accepts, IPv6, opaque hosts. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::url_detail {

// The host parser. Returns the serialized host ("example.com", "1.2.3.4", "[::1]"), or
// none on failure. `is_opaque` is true for the hosts of non-special URLs.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The IPv4 parser (input already known to end in a number): none on failure.
std::optional<uint32_t> parse_ipv4(std::string_view input);
bool ends_in_a_number(std::string_view input);

// The IPv6 parser on the text between the brackets: none on failure.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);  // without brackets

}  // namespace norv::url_detail
