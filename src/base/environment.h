// Reading the process environment as text, and the variables the client sets for its own
// use. The client sets those first thing in its main, before any thread starts; after that
// the environment does not change, so any thread may read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// The environment variable `name` when it is set and valid UTF-8; none otherwise.
std::optional<std::string> env_text(const char* name);

// `value` (null for an unset variable, as getenv gives it) when it is valid UTF-8.
std::optional<std::string> utf8_text(const char* value);

// Sets `name` to `value` for the client itself (its web views), unless the client was
// started with `name` set: the user's value then stays, and is the user's. Only before any
// thread starts.
void set_own_variable(const char* name, const char* value);

// Whether `name` is a variable the client set for itself. The programs it starts (its
// children, the browser) get the environment the client was started with: without these.
bool set_by_client(std::string_view name);

// The names of those variables, in the order they were set.
const std::vector<std::string>& variables_set_by_client();

// The environment for a program the client starts, as "NAME=value" entries: the client's
// own, without the variables it set for itself.
std::vector<std::string> environment_for_children();

}  // namespace norv
