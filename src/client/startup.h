// Start-up and the hooks of the run: what happens once when the loop starts, on a close
// request of a window, and when the program is launched a second time. Main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norv {

// The process-wide folder cells, set once by setup_app before anything reads them:
// the resources shipped with the program, and this computer's server runtime folder.
// Empty when the folder cannot be resolved.
extern std::optional<std::filesystem::path> RESOURCE_DIR;
extern std::optional<std::filesystem::path> RUNTIME_DIR;

// Runs once when the loop starts, before any window exists. Returns the failure that
// stops the start-up, if any.
std::optional<std::string> setup_app();

// The window-event hook for close requests: false keeps the window (the main window only
// hides, and tells once that Norv keeps running).
bool on_main_window_event(const std::string& label);

void on_second_instance();

}  // namespace norv
