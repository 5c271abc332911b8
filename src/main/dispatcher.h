// The client's commands for the local pages: recognises the name, takes the arguments,
// runs quick commands at once and slow ones as tasks. Main thread.
#pragma once

#include <string>

#include "base/json.h"
#include "shell/page_bridge.h"

namespace norv {

// False when the name is not one of the client's commands (exact, case-sensitive).
bool invoke_handler(const std::string& command, const Json& args, const CommandReply& reply,
                    const std::string& window_label);

// get_server: {server, suggested, cloud}.
Json get_server_reply();

}  // namespace norv
