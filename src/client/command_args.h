// Reading a command's named arguments: a missing or ill-typed one is an error that names
// the command and the key. Pure.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace norv {

Result<std::string> string_arg(const Json& args, const std::string& command,
                               const std::string& key);
Result<bool> bool_arg(const Json& args, const std::string& command, const std::string& key);
// Absent when the key is missing or null; an error for any other non-boolean.
Result<std::optional<bool>> optional_bool_arg(const Json& args, const std::string& command,
                                              const std::string& key);

}  // namespace norv
