// Percent-encoding pieces shared by the URL parser and the form-urlencoded reader.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace norv::url_detail {

// The percent-encode sets of the URL Standard; each includes the ones listed before it
// (except that the special-query set only adds to the query set).
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`. Every byte of a
// multi-byte UTF-8 sequence is >= 0x80 and so in every set: encoding byte by byte is the
// same as UTF-8 percent-encoding each code point.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

bool is_hex_digit(char c);
int hex_value(char c);

}  // namespace norv::url_detail
