// The canonical form of a server address: what the user types, a pairing link's server or
// NORV_SERVER becomes "scheme://host[:port]", the form stored and compared everywhere.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

// Trims white space, puts "http://" in front when there is no "://", parses the rest as a
// URL and keeps only scheme, host and a non-default port. Errors: "That isn't a web
// address", "Use an http or https address", "That address has no host". Pure; any thread.
Result<std::string> normalize_server_address(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace norv
