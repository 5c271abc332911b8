/*
 * Tests bytes against the URL Standard's percent-encode sets, encodes byte by byte with upper-case
 * hex, decodes %XX pairs and reads form-urlencoded text into name/value pairs. Each set calls
 * in_encode_set on the set it extends and adds its own bytes, so a change to a base set reaches
 * every set built on it.
 */
#include "base/url_percent.h"
#include "base/url.h"
#include "base/utf8.h"

namespace norv {
namespace url_detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Every byte below 0x20 or above 0x7E, DEL and all non-ASCII bytes included, is in every set.
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set, and every non-ASCII byte
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::component:
      return in_encode_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' ||
             c == ',';
    case EncodeSet::form_urlencoded:
      return in_encode_set(c, EncodeSet::component) || c == '!' || (c >= '\'' && c <= ')') ||
             c == '~';
  }
  // Reached only for a value outside the enumerators, which then encodes every byte.
  return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0xF]);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace url_detail

using namespace url_detail;

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after '%': "%41" gives "A", while "%4" and "%zz" are copied. Decoded
    // bytes can form invalid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view part) {
    // '+' becomes a space before decoding, so "%2B" still comes out as '+'.
    std::string plus_as_space(part);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    return to_valid_utf8(percent_decode(plus_as_space));
  };
  size_t start = 0;
  // The <= lets the text after the last '&', or the whole text when there is none, be read; empty
  // pieces are skipped, so "a=1&&b" gives (a, 1) and (b, "").
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view sequence = query.substr(start, end - start);
    if (!sequence.empty()) {
      const size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::optional<std::string> form_value(std::string_view query, std::string_view key) {
  // Parses the whole query on each call and returns the first match.
  for (auto& [name, value] : parse_form_urlencoded(query))
    if (name == key) return std::move(value);
  return std::nullopt;
}

}  // namespace norv
