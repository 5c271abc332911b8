// Which page may call which command. Local pages (our own scheme) may call the client's
// commands in any window, and the few shell commands they need only in our six windows.
// Pages of any other origin may call nothing. Pure; any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/shell_commands.h"

namespace norv {

// Allowed, or the refusal that names the command.
Status check_command_access(std::string_view command, std::string_view window_label,
                            bool page_is_local);

}  // namespace norv
