// agent.json under ~/.norv: pairing, lent folders and screen lending, shared with the agent
// program. Read whole and written whole, afresh each time; any thread, no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

struct LentFolder {
  std::string path;
  bool can_change = false;
  bool operator==(const LentFolder&) const = default;
};

struct ScreenLend {
  bool on = false;
  std::vector<std::string> bots;
  bool operator==(const ScreenLend&) const = default;
};

// Paired when `token` is present.
struct AgentFile {
  std::optional<std::string> server;
  std::optional<std::string> token;
  std::optional<std::string> device_id;
  std::vector<LentFolder> folders;
  ScreenLend screen;
  bool operator==(const AgentFile&) const = default;
};

// home_dir()/.norv/agent.json
std::filesystem::path agent_file_path();

// The file's text form: strict reading (none on any error) and exact writing.
std::optional<AgentFile> parse_agent_file(std::string_view text);
std::string format_agent_file(const AgentFile& file);

// Never fails: a missing or damaged file reads as the empty record.
AgentFile read_agent_file();

// Replaces the file atomically; it is 0600 from creation on, since it holds the token.
// The error is the operating system's message, "... (os error N)".
Status write_agent_file(const AgentFile& file);

}  // namespace norv
