// Strict JSON reading for the client's own files, where a repeated key is an error only in
// the objects the reader interprets: values it skips are skipped whatever they hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace norv {

// Like parse_json_strict (byte-order mark, invalid UTF-8 and trailing text are errors),
// except that every member of every object is kept in file order, repeats included.
// Use has_repeated_key on each object that is read.
std::optional<OrderedJson> parse_json_keeping_repeats(std::string_view text);

// True when `object` (an object read by parse_json_keeping_repeats) holds a key twice.
bool has_repeated_key(const OrderedJson& object);

// Typed reads of one member's value: false when the value has another type.
bool read_text(const OrderedJson& v, std::string& out);
// null reads as absent.
bool read_optional_text(const OrderedJson& v, std::optional<std::string>& out);
bool read_flag(const OrderedJson& v, bool& out);

}  // namespace norv
