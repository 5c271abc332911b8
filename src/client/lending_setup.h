// Wiring lending into the client: the agent's and the screen's hooks, and the agent's
// start with the program. Main thread, from setup_app.
#pragma once

#include <filesystem>
#include <optional>

namespace norv {

void connect_lending(const std::optional<std::filesystem::path>& resource_dir,
                     const std::optional<std::filesystem::path>& runtime_dir);

// Starts the agent when the agent file holds a token; a failure is logged.
void start_lending_at_startup();

}  // namespace norv
