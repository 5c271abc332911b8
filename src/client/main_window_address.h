// The address the main window opens for the current server. Pure apart from what it asks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"

namespace norv {

// This computer's server signs the user in at once with its key (when the port and the
// key are both known, else its plain address); the cloud opens on its sign-in page; any
// other server on its own address. The key goes only to our own server: `serves` is asked
// for the port first, and when it says no there is no address (the connect window opens).
std::optional<std::string> main_window_address(const std::string& server, const Config& settings,
                                               const std::optional<std::string>& local_key,
                                               const std::function<bool(uint16_t port)>& serves);

}  // namespace norv
