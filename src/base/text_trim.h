// Trimming Unicode white space (the White_Space property) from both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace norv {

std::string_view trim_white_space(std::string_view text);

}  // namespace norv
