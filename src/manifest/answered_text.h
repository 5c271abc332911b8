// How the client tells the user of an answer it did not expect from Norv. Pure.
#pragma once

#include <string>

namespace norv {

// "Norv answered 503 Service Unavailable" (the status in three digits at least, its
// standard reason phrase or "<unknown status code>").
std::string answered_text(long status);

}  // namespace norv
