// UTF-8 text: the one check and the one repair, as the WHATWG decoder reads bytes. NUL is a
// character like any other here; a caller that cannot carry it says so itself. Pure.
#pragma once

#include <string>
#include <string_view>

namespace norv {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD (one replacement per maximal invalid
// subpart). Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace norv
