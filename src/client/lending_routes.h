// The lend and lend-screen routes: each starts a task that asks the user, lends, and
// answers the web app with a page event. Any thread; they return at once.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace norv {

// The folder picker of lending, opened in the home folder and waited for. Tasks only.
Result<std::optional<std::string>> pick_folder_from_task(const std::string& title);

void start_lend_folder();
void start_lend_screen(const std::string& bot, const std::string& name);

}  // namespace norv
