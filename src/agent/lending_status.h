// The lending status every lending command answers with, the computer's name, and the
// changes the commands make to the lent folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_file.h"
#include "agent/agent_state.h"
#include "base/json.h"
#include "base/result.h"

namespace norv {

// /etc/hostname trimmed; else HOSTNAME trimmed when the file cannot be read as UTF-8;
// "This computer" when that is empty or HOSTNAME was needed and is unset.
std::string computer_name();
// The same rule on what was read: the file's bytes (none: unreadable) and HOSTNAME (none:
// unset or not valid text). Pure.
std::string computer_name_from(const std::optional<std::string>& hostname_file,
                               const std::optional<std::string>& hostname_env);

// What the status shows of screen lending beside the agent file: the desktop's
// permissions and the last screen state the agent reported. The screen area, above this
// one, reads them (`screen_facts`).
struct ScreenFacts {
  Json permissions;
  Json shown;
};

// The status object of the lend page; keys in byte order. Reads the agent file once, then
// each field of `agent` under its own lock.
Json agent_status_json(Agent& agent, const ScreenFacts& screen,
                       const std::optional<std::string>& signed_in_server);

// Lends `path`: removes every folder with that path and appends it at the end.
void lend_folder_in(AgentFile& file, const std::string& path, bool can_change);

// agent_set_folder's change: no `can_change` removes every folder with `path`; a value
// sets it on each of them. A path that is not lent is never added.
void set_lent_folder(AgentFile& file, const std::string& path, std::optional<bool> can_change);

// A picked folder as the text saved in the agent file. Its path must be valid UTF-8:
// the file is JSON text, and a replaced byte would name a folder that does not exist.
Result<std::string> lendable_folder_path(std::string_view picked);

}  // namespace norv
