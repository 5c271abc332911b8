// Starting, following and stopping the agent program. Any thread; nothing here waits
// for the agent (its output is read and its exit watched by tasks).
#pragma once

#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "base/result.h"

namespace norv {

// (Re)starts the agent when the agent file holds a token: it always stops a running one
// first, and a computer that is not paired ends up with no agent and success. A stop (or
// another start) that comes while it runs wins: this start's agent then ends at once. A
// start that finds no agent entry fails and leaves lending waiting for it (below).
Status start_agent(Agent& agent);

// This computer's copy of the server, which holds the agent, is ready: the agent whose
// last start failed for want of its entry (NO_AGENT_ENTRY_TEXT) starts now, as that start
// would have. None when no start waits so: a stop or another start came after it (an agent
// switched off stays off). Otherwise the start's outcome; it waits again when the entry is
// still missing.
std::optional<Status> start_agent_awaiting_entry(Agent& agent);

// Ends an agent (and what it started) that a killed client left, when the agent's record
// names it: once per run, before the first start (which also calls it). Waits at most a
// second.
void end_leftover_agent(Agent& agent);

// Kills the agent and everything it started, without waiting; the connected flag, the
// screen state and the tray are reset even when nothing ran.
void stop_agent(Agent& agent);

// One line of the agent's output: "@screen " states go to the screen, the connection
// prefixes set the flag, every other line goes to the log and the lend window.
void on_agent_line(Agent& agent, std::string line);

// The exit line, "Lending stopped (exit status: 3).".
std::string agent_stopped_line(const std::string& exit_status);

}  // namespace norv
