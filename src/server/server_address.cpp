#include "server/server_address.h"

#include "base/url.h"

namespace norv {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character that starts at `at`; none when the bytes there are not one.
bool decode_at(std::string_view text, size_t at, char32_t& c, size_t& length) {
  unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    c = b;
    length = 1;
    return true;
  }
  length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return false;
  c = b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3F);
  }
  return true;
}

// The start of the UTF-8 character that ends right before `end`.
size_t start_before(std::string_view text, size_t end) {
  size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  char32_t c;
  size_t length;
  while (!text.empty() && decode_at(text, 0, c, length) && is_white_space(c)) {
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    size_t at = start_before(text, text.size());
    if (!decode_at(text, at, c, length) || at + length != text.size() || !is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

Result<std::string> normalize_server_address(std::string_view text) {
  std::string address(trim_unicode_space(text));
  if (address.find("://") == std::string::npos) address = "http://" + address;
  Result<Url> url = Url::parse(address);
  if (!url) return error("That isn't a web address");
  if (url->scheme() != "http" && url->scheme() != "https") {
    return error("Use an http or https address");
  }
  if (!url->host() || url->host()->empty()) return error("That address has no host");
  std::string result = url->scheme() + "://" + *url->host();
  if (url->port()) result += ":" + std::to_string(*url->port());
  return result;
}

}  // namespace norv
