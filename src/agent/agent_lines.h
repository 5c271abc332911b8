// The agent's output lines, as pure rules: what a line's prefix means, and the bounded log
// of the lines shown as the lending activity.
#pragma once

#include <cstddef>
#include <deque>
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

}  // namespace norv
