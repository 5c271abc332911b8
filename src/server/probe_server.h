// Choosing a server: check that an address answers as a Norv server, remember it in
// desktop.json, point the `Server` state at it and show the main window on it. Blocking
// (one HTTP request, the settings file): run it in a task.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "server/server_state.h"

namespace norv {

inline constexpr std::chrono::milliseconds HEALTH_TIME_LIMIT{8'000};

// A health reply names a Norv server when its body is an object whose "ok" is JSON true,
// whatever the HTTP status.
bool is_norv_health_reply(const std::optional<Json>& body);

// Makes `address` the saved server: the old one (unless it is "this-computer", the same
// address or already listed) goes to the end of `servers`, the new one leaves that list.
// Returns whether the place changes (no saved server, or a different one).
bool choose_server_in_config(Config& config, const std::string& address);

// Normalises the address, asks it for "/health" with a client of its own (no cookie, no
// origin), then saves the choice, sets the current server and restarts the main window on
// it (or only shows it when the place did not change). Returns {"server": address}.
Result<Json> probe_server(Server& server, std::string_view address,
                          std::chrono::milliseconds health_time_limit = HEALTH_TIME_LIMIT);

// The `set_server` command's task body: `probe_server` with the page's address.
Result<Json> set_server_task(Server& server, const std::string& address);

}  // namespace norv
