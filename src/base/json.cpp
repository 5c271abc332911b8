/*
 * Reads and writes JSON text through nlohmann. parse_json_strict turns a byte-order mark, a NUL,
 * malformed text or a key repeated within one object into an error. parse_json reports any failure
 * only as none. string_member looks up one string member. The two writers differ in indentation
 * and in key order.
 */
#include "base/json.h"

#include <set>
#include <vector>

namespace norv {

Result<Json> parse_json_strict(std::string_view text) {
  // nlohmann skips a leading byte-order mark; here it is an error like any other byte.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return error("The text starts with a byte-order mark");
  }
  // nlohmann stops reading at a NUL byte; JSON text never holds one.
  if (text.find('\0') != std::string_view::npos) return error("The text is not valid JSON");
  // Holds one set of keys for each open object, innermost last: in {"a":{"a":1}} the inner "a"
  // goes into a fresh set, so only a repeat within the same object sets the flag.
  std::vector<std::set<std::string>> keys_seen;
  bool duplicate = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys_seen.emplace_back(); break;
      case Json::parse_event_t::key:
        if (!keys_seen.empty() && !keys_seen.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      case Json::parse_event_t::object_end:
        if (!keys_seen.empty()) keys_seen.pop_back();
        break;
      default: break;
    }
    // Returning true keeps every value. A repeat is reported only after the parse, so a text that
    // is both malformed and repeats a key reports the syntax error.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return error("The text is not valid JSON");
  if (duplicate) return error("A key is given twice in one object");
  return value;
}

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string to_pretty_json(const OrderedJson& value) {
  // The replace handler writes invalid UTF-8 inside strings as U+FFFD instead of throwing.
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace norv
