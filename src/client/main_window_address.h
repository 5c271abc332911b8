// The address the main window opens for the current server. Pure.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace norv {

// This computer's server signs the user in at once with its key (when the port and the
// key are both known, else its plain address); the cloud opens on its sign-in page; any
// other server on its own address.
std::string main_window_address(const std::string& server, const Config& settings,
                                const std::optional<std::string>& local_key);

}  // namespace norv
