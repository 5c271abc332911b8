#include "base/os_error.h"

#include <cstring>

namespace norv {

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r returns the message, not always in buf.
  const char* msg = strerror_r(error_number, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace norv
