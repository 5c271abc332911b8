// Where the embedded local pages live: one origin for all of them.
#pragma once

#include <string>
#include <string_view>

namespace norv {

inline constexpr std::string_view LOCAL_SCHEME = "norv";
inline constexpr std::string_view LOCAL_ORIGIN = "norv://localhost";

inline std::string local_page_url(std::string_view page) {
  return std::string(LOCAL_ORIGIN) + "/" + std::string(page);
}

// True only for addresses on our own page origin.
inline bool is_local_page_url(std::string_view uri) {
  return uri.starts_with(LOCAL_ORIGIN) && uri.size() > LOCAL_ORIGIN.size() &&
         uri[LOCAL_ORIGIN.size()] == '/';
}

}  // namespace norv
