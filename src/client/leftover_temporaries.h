// The temporary files that a killed writer of ours left beside the files the client
// replaces atomically (a move killed midway leaves the export's), removed at start-up.
#pragma once

#include <filesystem>
#include <vector>

namespace norv {

// The files the client's atomic writers replace: desktop.json and move.json in the config
// folder, ~/.norv/agent.json, the agent's record (agent.pid in the data folder), this
// computer's server.pid and installed-copy marker, and the program itself (updates).
std::vector<std::filesystem::path> atomically_written_files();

// Removes the temporaries of those files that no live writer holds. Touches the disk:
// run it on a task.
void remove_leftover_temporaries();

}  // namespace norv
