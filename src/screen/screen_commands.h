// The lend page's screen commands and the lend-screen route.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/lending_commands.h"
#include "base/json.h"
#include "base/result.h"
#include "screen/screen_state.h"

namespace norv {

Result<Json> screen_set(const Lending& lending, Screen& screen, bool on);
Result<Json> screen_allow(const Lending& lending, Screen& screen, const std::string& bot,
                          bool allow);
// Always the error "{which} isn't a permission this computer asks for".
std::string screen_permission_error(const std::string& which);

// The question of the lend-screen route, shown by the shell and waited for: the chosen
// button's text, or none when the dialog ended without an answer.
using ScreenAsker = std::function<std::optional<std::string>(
    const std::string& title, const std::string& text, const std::vector<std::string>& buttons)>;

// The lend-screen route: checks the bot id, asks the user, pairs when needed, allows the
// bot and switches screen lending on; opens the lend window (`open_lend_window`) when
// this desktop lacks something. Returns the detail of "norv-desktop-screen".
Json lend_screen(const Lending& lending, Screen& screen, const std::string& bot,
                 const std::string& name, const ScreenAsker& ask,
                 const std::function<void()>& open_lend_window);

}  // namespace norv
