// Which page may call which command. Local pages (our own scheme) may call the client's
// commands in any window, and the few shell commands they need only in our six windows.
// Pages of any other origin may call nothing. Pure; any thread.
#pragma once

#include <string_view>

#include "base/result.h"

namespace norv {

// Allowed, or the refusal that names the command. `shell_command`: one the shell runs
// itself, as the shell says.
Status check_command_access(std::string_view command, std::string_view window_label,
                            bool page_is_local, bool shell_command);

}  // namespace norv
