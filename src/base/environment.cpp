#include "base/environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace norv {

std::optional<std::string> env_text(const char* name) { return utf8_text(std::getenv(name)); }

std::optional<std::string> utf8_text(const char* value) {
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace norv
