// The list of places the web app offers (this computer, servers used before, the current
// server, the cloud), built from the settings at every call. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/config.h"

namespace norv {

// The places as a JSON array: {"current","id","kind"} objects, the cloud one also with
// "workspaces" ([{"name","slug"}]). Never fails; an unparsable stored address is listed.
Json places_json(const Config& config);

// One step over the stored history: the next address at or after `position` that is not
// on a loopback host (localhost, 127.x.x.x, ::1); `position` moves past it. None at the end
// (then `position` is servers.size()).
std::optional<std::string> next_remote_server(const std::vector<std::string>& servers,
                                              size_t& position);

}  // namespace norv
