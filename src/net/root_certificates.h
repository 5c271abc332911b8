// The public root certificate authorities that wss connections trust: Debian's copy of
// the Mozilla list, built into the program at build time (tools/gen_root_certs.cmake).
#pragma once

#include <span>
#include <string_view>

namespace norv {

// One PEM certificate per entry, in file-name order.
std::span<const std::string_view> built_in_root_certificates();

}  // namespace norv
