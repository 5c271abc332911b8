// The updater's own HTTP client (libcurl): one GET into memory. Blocks; call from a task.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

// Bounds of what the updater keeps in memory: the manifest is a small JSON document; the
// package is the whole program (an AppImage with its libraries).
inline constexpr std::size_t UPDATE_MANIFEST_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t UPDATE_PACKAGE_MAX_BYTES = std::size_t{512} << 20;

// "The download from {url} is larger than {bound} and was stopped."
std::string too_large_text(const std::string& url, std::size_t max_bytes);

struct FetchLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds total{0};  // 0: no total limit (large packages)
  // A transfer slower than one byte a second for this long is given up.
  std::chrono::seconds stalled{60};
  // The most bytes kept; a larger answer is ended as soon as it is known to be larger.
  std::size_t max_bytes = UPDATE_PACKAGE_MAX_BYTES;
};

// GETs `url` with the given Accept header, following redirects. A transfer error, a body
// over `max_bytes` or a status outside 200 to 299 is an error text naming the address.
Result<std::string> fetch_into_memory(const std::string& url, std::string_view accept,
                                      const FetchLimits& limits);

}  // namespace norv
