// The lend and lend-screen routes: each starts a task that asks the user, lends, and
// answers the web app with a page event. Any thread; they return at once.
#pragma once

#include <string>

namespace norv {

void start_lend_folder();
void start_lend_screen(const std::string& bot, const std::string& name);

}  // namespace norv
