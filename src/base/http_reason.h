// The standard reason phrase of an HTTP status code. Pure; any thread.
#pragma once

#include <string_view>

namespace norv {

// "Service Unavailable" for 503; "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(long status);

}  // namespace norv
