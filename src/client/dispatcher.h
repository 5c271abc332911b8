// The client's commands for the local pages: recognises the name, takes the arguments,
// runs quick commands at once and slow ones as tasks. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/page_bridge.h"

namespace norv {

// False when the name is not one of the client's commands (exact, case-sensitive).
bool invoke_handler(const std::string& command, const Json& args, const CommandReply& reply,
                    const std::string& window_label);

// get_server: {server, suggested, cloud, starting, notice} (starting: the start-up launch of
// this computer's server still runs; notice: why the chosen place went away (this computer's
// server stopped), null once a place is chosen again).
Json get_server_reply();

// open_sign_in_link's check: the link, trimmed, must be on the current server's origin
// with the path "/api/auth/verify". The whole link (query included) when it qualifies.
Result<std::string> check_sign_in_link(const std::optional<std::string>& server,
                                       std::string_view link);

}  // namespace norv
