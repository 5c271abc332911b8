// The lend page's lending commands and the lend route, on the agent file, the agent and
// the server. Each answers with the lending status or one sentence. The quick ones run on
// the main thread; agent_lend, the pairing ones and lend_folder block (picker, network).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/lending_status.h"
#include "base/json.h"
#include "base/result.h"
#include "server/server_state.h"

namespace norv {

// The states lending works on. The screen area, above this one, gives its part of the
// status through `screen_facts`, read each time the status is built.
struct Lending {
  Agent& agent;
  std::function<ScreenFacts()> screen_facts;
  const Server& server;
};

// A folder picker shown by the shell and waited for: the chosen path as bytes, none when
// it was closed without a choice, or the shell's error (an item that is no local path).
using FolderPicker = std::function<Result<std::optional<std::string>>(const std::string& title)>;

Json lending_status(const Lending& lending);

Result<Json> agent_toggle(const Lending& lending, bool on);
Result<Json> agent_set_folder(const Lending& lending, const std::string& path,
                              std::optional<bool> can_change);
Result<Json> agent_lend(const Lending& lending, bool can_change, const FolderPicker& pick);
Result<Json> agent_forget(const Lending& lending);
Result<Json> agent_pair(const Lending& lending);
Result<Json> agent_pair_link(const Lending& lending, const std::string& link);

// The lend route: pairs when needed, asks for a folder and lends it able to change.
// Returns the detail of the page event "norv-desktop-lent".
Json lend_folder(const Lending& lending, const FolderPicker& pick);

}  // namespace norv
