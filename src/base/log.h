// Diagnostics: one line on standard error, "[norv] area: message".
#pragma once

#include <string_view>

namespace norv {

void log_line(std::string_view area, std::string_view message);

}  // namespace norv
