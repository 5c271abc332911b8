// This computer's hosts file (hosts(5)): which names it maps to an address of this computer.
// Pure parser and a reader; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

// The names that `text` maps to an address of this computer (is_loopback_ip), in the
// order they first appear, each once, as a parsed URL writes them (lowercase, no trailing
// dot). A line is an address and its names, separated by spaces or tabs; "#" starts a
// comment. The resolver also takes an IPv4 address in inet_aton's forms ("127.1"), so
// those count too. Left out: localhost and its subdomains (known anyway), names that are
// themselves addresses, names with an empty label ("a..b"), and names with other
// characters than letters, digits, "-", "_" and ".", which no resolver lookup of a URL's
// host reaches.
std::vector<std::string> hosts_file_loopback_names_in(std::string_view text);

// The same, read from `path`; the error says why it could not be read. A file larger
// than 4 MiB is read up to there.
Result<std::vector<std::string>> read_hosts_file_loopback_names(const std::filesystem::path& path);

}  // namespace norv
