/*
 * Reads named command arguments from a JSON object, turning a missing or wrongly typed member into
 * an error naming the key, the command and the expected form.
 */
#include "client/command_args.h"

namespace norv {
namespace {

Error invalid(const std::string& command, const std::string& key, const char* expected) {
  return error("Invalid argument " + key + " for command " + command + ": expected " + expected);
}

// A non-object args, such as null or an array, reads as every key missing, so each reader reports
// it as invalid.
const Json* member(const Json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> string_arg(const Json& args, const std::string& command,
                               const std::string& key) {
  std::optional<std::string> value = string_member(args, key.c_str());
  if (!value) return invalid(command, key, "a string");
  return std::move(*value);
}

Result<bool> bool_arg(const Json& args, const std::string& command, const std::string& key) {
  const Json* value = member(args, key);
  if (!value || !value->is_boolean()) return invalid(command, key, "true or false");
  return value->get<bool>();
}

Result<std::optional<bool>> optional_bool_arg(const Json& args, const std::string& command,
                                              const std::string& key) {
  const Json* value = member(args, key);
  // A missing key and an explicit null both give an empty optional; only a present non-boolean
  // such as 1 is an error.
  if (!value || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return invalid(command, key, "true, false or null");
  return std::optional<bool>{value->get<bool>()};
}

}  // namespace norv
