#include "moving/move_error_text.h"

#include <algorithm>

#include "base/json.h"
#include "base/text_trim.h"
#include "manifest/answered_text.h"

namespace norv {
namespace {

// The length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// Control characters (C0, DEL, C1) and the line and paragraph separators.
bool breaks_the_line(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (lead < 0x20 || lead == 0x7F) return true;
  if (lead == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0)
    return true;
  return character == "\u2028" || character == "\u2029";
}

// A server's own text made fit for one line on the page: controls and line breaks become
// blanks, the ends are trimmed, and an overlong text is cut with "…". A body the
// service never meant to be read can otherwise fill the page or break its layout.
std::string one_line(std::string_view text) {
  std::string line;
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length =
        std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view character = text.substr(i, length);
    i += length;
    if (++characters > MAX_ERROR_CHARACTERS) {
      line = std::string(trim_white_space(line)) + "\u2026";
      break;
    }
    line += breaks_the_line(character) ? std::string_view(" ") : character;
  }
  return std::string(trim_white_space(line));
}

}  // namespace

std::string move_error_text(long status, std::string_view body) {
  if (auto parsed = parse_json(body)) {
    if (std::optional<std::string> text = string_member(*parsed, "error")) {
      std::string line = one_line(*text);
      if (!line.empty()) return line;
    }
  }
  return answered_text(status);
}

}  // namespace norv
