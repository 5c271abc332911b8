// The operating system's message for an error number, as users see it:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace norv {

std::string os_error_text(int error_number);

}  // namespace norv
