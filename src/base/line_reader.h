// Reads a child's output stream line by line, for the agent's and the local server's logs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norv {

// Reads `fd` in blocks of up to 8 KiB and hands each line to `on_line` in stream order: the
// "\n" and a "\r" right before it are removed; a last piece without "\n" is a line too.
// Ends at the end of the stream, at a read error or at a line that is not valid UTF-8, and
// then closes `fd`. An interrupted read is retried. Blocks: run it on a task.
void read_lines(int fd, const std::function<void(std::string_view line)>& on_line);

// The line-splitting rule alone, for feeding blocks by hand: returns false once a line that
// is not valid UTF-8 was met (reading should stop).
class LineSplitter {
 public:
  bool feed(std::string_view block, const std::function<void(std::string_view)>& on_line);
  bool finish(const std::function<void(std::string_view)>& on_line);

 private:
  std::string pending_;
};

}  // namespace norv
