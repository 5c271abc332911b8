// The text shown for a move request the server refused.
#pragma once

#include <string>
#include <string_view>

namespace norv {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view status_reason(long status);

// The body's JSON `error` string when it has one; else "Norv answered {code} {reason}".
std::string move_error_text(long status, std::string_view body);

}  // namespace norv
