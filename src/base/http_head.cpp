/*
 * Checks an HTTP status line and takes its three-digit code, and follows a response head line by
 * line. The reader takes the first line fed as a status line, and again the first line after the
 * blank line that ends a 1xx head. It stops at the blank line after a head whose status is 200 or
 * more, and ignores everything fed after that.
 */
#include "base/http_head.h"

namespace norv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int> parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  line.remove_prefix(5);
  // The version: one digit, optionally a dot and one more ("1.1", "2", "3").
  if (line.empty() || !is_digit(line[0])) return std::nullopt;
  line.remove_prefix(1);
  if (line.size() >= 2 && line[0] == '.' && is_digit(line[1])) line.remove_prefix(2);
  if (line.empty() || line[0] != ' ') return std::nullopt;
  line.remove_prefix(1);
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
    return std::nullopt;
  const int status = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (status < 100) return std::nullopt;
  line.remove_prefix(3);
  // "HTTP/1.1 2000" fails here: a fourth digit follows the code.
  if (!line.empty() && line[0] != ' ' && line[0] != '\r' && line[0] != '\n') return std::nullopt;
  return status;
}

void HttpHeadReader::feed(std::string_view line) {
  if (head_done_) return;
  if (expect_status_) {
    expect_status_ = false;
    status_ = parse_status_line(line).value_or(0);
    return;
  }
  if (line == "\r\n" || line == "\n") {
    // A head whose first line was no status line (status 0) neither ends nor restarts here.
    if (status_ >= 200) {
      head_done_ = true;
    } else if (status_ >= 100) {
      expect_status_ = true;  // an informational head; the real one follows
    }
  }
}

}  // namespace norv
