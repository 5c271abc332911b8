// Reads a child's output stream line by line, for the agent's and the local server's logs.
// Whatever the child writes, memory stays bounded and every line handed on is valid UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace norv {

// The longest line handed on, in bytes; a longer one is cut there.
inline constexpr size_t MAX_LINE_BYTES = 1024 * 1024;

struct OutputLine {
  std::string_view text;  // valid UTF-8 (NUL included), at most the splitter's limit
  bool cut = false;       // the line was longer: only its start is here, the rest was dropped
  bool repaired = false;  // it was not UTF-8: each invalid sequence became U+FFFD
};

// The line rule, fed block by block: a line ends at "\n", which is removed with a "\r" right
// before it; a last piece without "\n" is a line too, unchanged. A line longer than `limit`
// is handed on as soon as that is known, cut at a character boundary at most `limit` bytes
// in, and the rest of it up to its "\n" is dropped. Holds at most `limit` + 2 bytes.
class LineSplitter {
 public:
  using Sink = std::function<void(const OutputLine& line)>;
  explicit LineSplitter(size_t limit = MAX_LINE_BYTES) : limit_(limit) {}
  void feed(std::string_view block, const Sink& on_line);
  void finish(const Sink& on_line);

 private:
  void hand_over(std::string_view raw, bool ended_by_newline, const Sink& on_line);
  size_t limit_;
  std::string pending_;    // the start of the current line
  bool skipping_ = false;  // the current line was cut and handed on: drop up to its "\n"
};

// Reads `fd` in blocks of up to 8 KiB to its end (or a read error; an interrupted read is
// retried) and hands each line's text to `on_line` in stream order, then closes `fd`. It
// never stops early, so a child is never left writing into a closed pipe. The first cut
// line and the first repaired line are each said once on the log as "[norv] {area}: ...".
// Blocks: run it on a task.
void read_lines(int fd, std::string_view area,
                const std::function<void(std::string_view line)>& on_line);

// The longest start of `text` of at most `limit` bytes that does not split a UTF-8
// character (it backs off at most 3 bytes).
std::string_view cut_at_character(std::string_view text, size_t limit);

}  // namespace norv
