// Which script the agent runs from, and the folder it runs in. Pure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace norv {

// No entry anywhere: this computer's copy of the server, which holds the agent, may still
// be on its way (lending then waits for it, agent_process.h).
inline constexpr const char* NO_AGENT_ENTRY_TEXT =
    "Can't find Norv's agent (apps/agent). Set NORV_AGENT_ENTRY to its src/index.ts.";

// Where an agent entry may come from, first match wins.
struct AgentEntryPlaces {
  std::optional<std::string> env_entry;              // NORV_AGENT_ENTRY, when valid text
  std::optional<std::filesystem::path> runtime_dir;  // the local server's runtime folder
  std::optional<std::filesystem::path> source_tree;  // the tree the client was built from
};

// NORV_AGENT_ENTRY, taken against the client's start folder when relative; else the
// runtime folder's apps/agent/src/index.ts when it also holds node_modules; else the
// source tree's one in its canonical form; else NO_AGENT_ENTRY_TEXT. An entry that others
// may change, or that sits in a folder they may change, is refused with a sentence that
// names the folder. The result is the entry as checked, with no link in it.
Result<std::filesystem::path> choose_agent_entry(const AgentEntryPlaces& places);

// The entry's folder (the path without its last component); an error when it has none.
Result<std::filesystem::path> agent_working_folder(const std::filesystem::path& entry);

}  // namespace norv
