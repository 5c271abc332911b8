// The text shown for a move request the server refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv {

// The longest server text shown, in characters (longer ones are cut with an ellipsis).
inline constexpr size_t MAX_ERROR_CHARACTERS = 300;

// The body's JSON `error` string when it has one, on one line (controls and line breaks
// as blanks, trimmed, at most MAX_ERROR_CHARACTERS characters and "…"); else, or when
// nothing is left of it, `answered_text`.
std::string move_error_text(long status, std::string_view body);

}  // namespace norv
