// The shell's own page commands are named "shell:<service>.<command>"; every other
// command belongs to the client. Pure; any thread.
#pragma once

#include <string_view>

namespace norv {

inline bool is_shell_command(std::string_view command) { return command.starts_with("shell:"); }

}  // namespace norv
