// The local server's standard error, logged line by line as "[norv] this computer: ...".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Cuts a byte stream into lines: a line ends at a line feed (removed with a carriage
// return before it) or at the end of the stream. Pure.
class OutputLines {
 public:
  std::vector<std::string> feed(std::string_view block);
  // The unfinished last line at the end of the stream, if any.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Whether the logger goes on after this line: it stops at one that is not valid UTF-8.
bool is_loggable_line(std::string_view line);

// A task of its own: reads `fd` in blocks of up to 8 KiB until the end of the stream, a
// read error or a line that is not valid UTF-8, logging each line. Closes `fd`.
void log_server_output(int fd);

}  // namespace norv
