// Hands an address to the desktop's URL opener (the user's browser or mail program).
// Any thread; never waits. A failure is logged as "[norv] open {address}: {error}".
#pragma once

#include <string>

namespace norv {

void open_in_browser(const std::string& address);

}  // namespace norv
