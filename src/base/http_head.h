// Reading an HTTP response head one line at a time, as libcurl hands the lines over.
// Only the first line of a head is its status line; informational (1xx) heads are
// followed by the real one; lines after the final head (trailers) change nothing.
#pragma once

#include <optional>
#include <string_view>

namespace norv {

// "HTTP/" version SP three digits, then the end, a blank or the line break. The status
// (100 to 999); none for any other line.
std::optional<int> parse_status_line(std::string_view line);

class HttpHeadReader {
 public:
  void feed(std::string_view line);

  // The status of the latest head; 0 while none came or when its first line was no
  // status line.
  long status() const { return status_; }
  // The final (non-informational) head has ended.
  bool head_done() const { return head_done_; }

 private:
  long status_ = 0;
  bool head_done_ = false;
  bool expect_status_ = true;
};

}  // namespace norv
