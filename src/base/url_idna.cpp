// Domain to ASCII for the URL parser.
#include <idn2.h>

#include <cstdlib>

#include "base/url.h"

namespace norv {

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  bool ascii = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii && !be_strict) {
    // ASCII names are only lower-cased; their labels are not checked.
    std::string out(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (out.empty()) return std::nullopt;
    return out;
  }
  int flags = IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL;
  if (be_strict) flags |= IDN2_USE_STD3_ASCII_RULES;
  std::string input(domain);
  char* output = nullptr;
  if (idn2_to_ascii_8z(input.c_str(), &output, flags) != IDN2_OK) return std::nullopt;
  std::string result(output);
  idn2_free(output);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace norv
