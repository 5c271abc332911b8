// The service paths of one meeting. The meeting id comes from the web app's link, so it
// is percent-encoded as a single path segment: it can never reach another path. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

// "/api/meetings/" and the encoded id: letters, digits, "-" and "_" stay as they are,
// every other byte becomes "%XX". None for "." and "..", which a server would read as a
// step within the path even when encoded.
std::optional<std::string> meeting_path(std::string_view meeting);

// The part path below a meeting path: "{meeting}/parts/{n}".
std::string meeting_part_path(std::string_view meeting_path, std::uint64_t part);

}  // namespace norv
