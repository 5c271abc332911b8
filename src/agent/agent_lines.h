// The agent's output, as pure rules: splitting a stream into lines, what a line's prefix
// means, and the bounded log of the lines shown as the lending activity.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum class AgentLineKind {
  screen,        // "@screen " and a screen state: not logged
  connected,     // "Connected to…": logged
  disconnected,  // "Disconnected…" or "The server doesn't know…": logged
  ordinary,      // logged
};

struct AgentLine {
  AgentLineKind kind;
  std::string_view rest;  // for `screen`: the text after the prefix (maybe empty)
};

// Prefixes are compared byte for byte, case-sensitive, at the start of the line.
AgentLine classify_agent_line(std::string_view line);

// The lending log keeps the newest 200 lines; the lend page sees the newest 30.
inline constexpr size_t AGENT_LOG_LIMIT = 200;
inline constexpr size_t AGENT_LOG_SHOWN = 30;

void append_agent_log(std::deque<std::string>& log, std::string line);
std::vector<std::string> newest_lines(const std::deque<std::string>& log, size_t count);

// Cuts a byte stream into lines at "\n", dropping the "\n" and a "\r" right before it.
// A line may span many reads. A line that is not valid UTF-8 ends the stream.
class LineSplitter {
 public:
  // Hands each complete line to `on_line`, in order. False once a line was not valid
  // UTF-8: the reader stops there (that line and the rest are not handed on).
  bool feed(std::string_view bytes, const std::function<void(std::string)>& on_line);
  // At the end of the stream: a last piece without "\n" is a line, unchanged.
  bool finish(const std::function<void(std::string)>& on_line);

 private:
  std::string pending_;
};

}  // namespace norv
