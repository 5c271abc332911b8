// The updater's own HTTP client (libcurl): one GET into memory. Blocks; call from a task.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

struct FetchLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds total{0};  // 0: no total limit (large packages)
  // A transfer slower than one byte a second for this long is given up.
  std::chrono::seconds stalled{60};
};

// GETs `url` with the given Accept header, following redirects. A transfer error or a
// status outside 200 to 299 is an error text naming the address.
Result<std::string> fetch_into_memory(const std::string& url, std::string_view accept,
                                      const FetchLimits& limits);

}  // namespace norv
