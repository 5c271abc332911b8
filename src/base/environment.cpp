/*
 * Records the names of variables the client sets for itself with setenv, skipping any already
 * present, so `environment_for_children` can rebuild the environment without them. `env_text` and
 * `utf8_text` accept only valid UTF-8.
 */
#include "base/environment.h"

#include <cstdlib>

#include "base/utf8.h"

extern char** environ;

namespace norv {
namespace {

// Written only before any thread starts, read-only afterwards.
std::vector<std::string>& own_variables() {
  static auto* names = new std::vector<std::string>();  // never destroyed: read until exit
  return *names;
}

}  // namespace

std::optional<std::string> env_text(const char* name) { return utf8_text(std::getenv(name)); }

std::optional<std::string> utf8_text(const char* value) {
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void set_own_variable(const char* name, const char* value) {
  // A variable already set, by the user or an earlier call, stays as it is, so each name is listed
  // once.
  if (std::getenv(name) || set_by_client(name)) return;
  ::setenv(name, value, 1);
  own_variables().emplace_back(name);
}

bool set_by_client(std::string_view name) {
  for (const std::string& own : own_variables()) {
    if (own == name) return true;
  }
  return false;
}

const std::vector<std::string>& variables_set_by_client() { return own_variables(); }

std::vector<std::string> environment_for_children() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    // An entry without '=' makes find return npos, so the whole entry is taken as the name.
    if (!set_by_client(item.substr(0, item.find('=')))) entries.emplace_back(item);
  }
  return entries;
}

}  // namespace norv
