// JSON values. `Json` keeps object keys in ascending byte order (every object the client
// assembles as a value); `OrderedJson` keeps the order of insertion (the client's files).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Strict reading: one JSON value with only JSON whitespace around it. A key given twice
// in one object, a byte-order mark, invalid UTF-8 or any trailing text is an error.
Result<Json> parse_json_strict(std::string_view text);

// Lenient reading for replies of other programs: none when the text is not JSON.
std::optional<Json> parse_json(std::string_view text);

// The member `key` of `object` when `object` is an object and that member is a string;
// none otherwise (`.value_or(...)` gives the default).
std::optional<std::string> string_member(const Json& object, const char* key);

// Two-space indent, `"key": value`, `[]` for an empty list, no newline at the end.
std::string to_pretty_json(const OrderedJson& value);

// One line, no spaces.
std::string to_compact_json(const Json& value);

}  // namespace norv
