#include "manifest/command_access.h"

#include <algorithm>
#include <array>
#include <string>

namespace norv {
namespace {

// The windows whose local pages may use shell commands.
constexpr std::array<std::string_view, 6> GRANTED_WINDOWS = {
    "call-pill", "companion", "companion-settings", "connect", "lend", "screen-pill"};

// The shell commands granted there: events, closing a window, the dialogs. No window
// creation or setters, no URL opener, no updater.
constexpr std::array<std::string_view, 6> GRANTED_SHELL_COMMANDS = {
    "shell:event.listen",   "shell:event.unlisten", "shell:window.close",
    "shell:dialog.message", "shell:dialog.open",    "shell:dialog.save"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Status refuse(std::string_view command) {
  return error("The command " + std::string(command) + " is not allowed here");
}

}  // namespace

Status check_command_access(std::string_view command, std::string_view window_label,
                            bool page_is_local, bool shell_command) {
  if (!page_is_local) return refuse(command);
  if (!shell_command) return {};
  if (contains(GRANTED_SHELL_COMMANDS, command) && contains(GRANTED_WINDOWS, window_label))
    return {};
  return refuse(command);
}

}  // namespace norv
