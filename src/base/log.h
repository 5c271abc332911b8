// Diagnostics: one line on standard error, "[norv] area: message".
#pragma once

#include <string>
#include <string_view>

namespace norv {

// Control characters (a server's text may carry them) are written escaped, so one call
// is always exactly one line: "\n", "\r", "\t", else "\xNN"; a backslash is doubled.
void log_line(std::string_view area, std::string_view message);

// The line log_line writes, without its line feed.
std::string format_log_line(std::string_view area, std::string_view message);

}  // namespace norv
