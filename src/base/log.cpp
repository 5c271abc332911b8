/*
 * Formats diagnostics as "[norv] area: message", escaping both parts so each call stays one line,
 * and writes them to standard error.
 */
#include "base/log.h"

#include <cstdio>

namespace norv {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      // For c = 0x1B, c >> 4 is 1 and c & 0xF is 11, giving "\x1b".
      out.append("\\x").push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace

std::string format_log_line(std::string_view area, std::string_view message) {
  std::string line;
  // The fixed text "[norv] " and ": " is 9 bytes; escapes may still grow the line.
  line.reserve(area.size() + message.size() + 10);
  line.append("[norv] ");
  append_escaped(line, area);
  line.append(": ");
  append_escaped(line, message);
  return line;
}

void log_line(std::string_view area, std::string_view message) {
  // One write per line so lines from different threads never interleave.
  std::string line = format_log_line(area, message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace norv
