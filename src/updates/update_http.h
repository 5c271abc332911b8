// The updater's downloads: one GET into memory through the HTTP client. Blocks; call from
// a task.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

// The largest package the updater takes: the program file is far smaller.
inline constexpr std::size_t UPDATE_PACKAGE_MAX_BYTES = std::size_t{512} << 20;

struct FetchLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds total{0};  // 0: no total limit (large packages)
  // A transfer slower than one byte a second for this long is given up.
  std::chrono::seconds stalled{60};
  std::size_t max_bytes = 4u << 20;  // the manifest; packages pass UPDATE_PACKAGE_MAX_BYTES
};

// GETs `url` with the given Accept header; redirects are not followed. A transfer error, a
// body past `max_bytes` or a status outside 200 to 299 is an error text naming the address.
Result<std::string> fetch_into_memory(const std::string& url, std::string_view accept,
                                      const FetchLimits& limits);

}  // namespace norv
