// The one-line lending summary of the tray and the lend page: a pure function of what it
// depends on, and the same read from the agent file and the `Agent` state.
#pragma once

#include <cstddef>
#include <string>

#include "agent/agent_file.h"
#include "agent/agent_state.h"

namespace norv {

// What the lending summary depends on.
struct LendingFacts {
  bool paired = false;     // the agent file holds a token
  size_t folders = 0;      // lent folders in the agent file
  bool screen_on = false;  // the agent file's screen switch
  bool running = false;    // the agent process exists
  bool connected = false;  // the agent said it is connected
};

// "Not lent", "Paired, nothing lent", "Lending is off", "Connected, nothing lent",
// "Lending 2 folders and the screen" or "Connecting…".
std::string agent_summary(const LendingFacts& facts);

// The summary of `file` and `agent`; takes each lock of `agent` on its own.
std::string agent_summary(const AgentFile& file, Agent& agent);

}  // namespace norv
