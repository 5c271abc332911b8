// The canonical form of a server address, as stored in the settings and compared
// everywhere. Pure; any thread, the main thread included.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

// Whatever the user or an environment variable gave ("Example.com:8080", "https://host/app")
// becomes scheme "://" host [":" port], without path, query, fragment or credentials; a
// default port disappears. Errors: "That isn't a web address", "Use an http or https
// address", "That address has no host".
Result<std::string> normalize_server_address(std::string_view text);

}  // namespace norv
