#include "base/environment.h"

#include <cstdlib>

#include <glib.h>

namespace norv {

std::optional<std::string> env_text(const char* name) { return utf8_text(std::getenv(name)); }

std::optional<std::string> utf8_text(const char* value) {
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

}  // namespace norv
