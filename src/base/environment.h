// Reading the process environment as text. Any thread (the client sets no variables).
#pragma once

#include <optional>
#include <string>

namespace norv {

// The environment variable `name` when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_text(const char* name);

// `value` (null for an unset variable, as getenv gives it) when it is valid UTF-8.
std::optional<std::string> utf8_text(const char* value);

}  // namespace norv
