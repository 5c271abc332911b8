/*
 * Builds the lend page's status JSON from the agent file, the agent's state and log, the screen
 * facts and the host name. It also edits an AgentFile's list of lent folders in memory, without
 * saving it. Paths and host names count only when they are valid UTF-8 with no NUL byte.
 */
#include "agent/lending_status.h"

#include "agent/agent_lines.h"
#include "agent/lending_summary.h"
#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/text_trim.h"
#include "base/utf8.h"
#include "manifest/identity.h"

namespace norv {
namespace {

// Text that is UTF-8 and holds no NUL.
bool valid_utf8(std::string_view text) {
  // Both checks must hold, so a text with an embedded NUL fails even when it is valid UTF-8.
  return is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

std::string this_device() { return std::string("This ") + DEVICE_WORD; }

Json folders_json(const AgentFile& file) {
  Json out = Json::array();
  for (const LentFolder& folder : file.folders)
    out.push_back(Json{{"canChange", folder.can_change}, {"path", folder.path}});
  return out;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::string computer_name_from(const std::optional<std::string>& hostname_file,
                               const std::optional<std::string>& hostname_env) {
  std::string name;
  // A valid hostname file wins even when it trims to empty, such as "  \n"; it does not fall back
  // to HOSTNAME then, and the empty name becomes "This " plus DEVICE_WORD.
  if (hostname_file && valid_utf8(*hostname_file)) {
    name = std::string(trim_white_space(*hostname_file));
  } else if (hostname_env) {
    name = std::string(trim_white_space(*hostname_env));
  }
  return name.empty() ? this_device() : name;
}

std::string computer_name() {
  return computer_name_from(read_whole_file("/etc/hostname"), env_text("HOSTNAME"));
}

Json agent_status_json(Agent& agent, const ScreenFacts& screen,
                       const std::optional<std::string>& signed_in_server) {
  AgentFile file = read_agent_file();
  // Each part is read under its own lock in turn, so the status is not one snapshot: the agent may
  // change between these reads.
  bool connected = agent.is_connected();
  std::vector<std::string> log;
  {
    std::lock_guard lock(agent.log_mutex);
    log = newest_lines(agent.log, AGENT_LOG_SHOWN);
  }
  bool running = agent.running();
  std::string summary = agent_summary(file, agent);
  return Json{
      {"computer", computer_name()},
      {"connected", connected},
      {"device", DEVICE_WORD},
      {"folders", folders_json(file)},
      {"log", log},
      {"paired", file.token.has_value()},
      {"running", running},
      {"screen", Json{{"bots", file.screen.bots},
                      {"deviceId", optional_text(file.device_id)},
                      {"on", file.screen.on},
                      {"permissions", screen.permissions},
                      {"shown", screen.shown}}},
      {"server", optional_text(file.server)},
      {"signedInServer", optional_text(signed_in_server)},
      {"summary", summary},
  };
}

void lend_folder_in(AgentFile& file, const std::string& path, bool can_change) {
  // Lending a path that is already lent drops its old entry and appends a new one, so each path
  // appears once and moves to the end with the new can_change.
  std::erase_if(file.folders, [&](const LentFolder& folder) { return folder.path == path; });
  file.folders.push_back(LentFolder{path, can_change});
}

void set_lent_folder(AgentFile& file, const std::string& path, std::optional<bool> can_change) {
  // No can_change means unlend. Otherwise only an existing entry is updated, and an unknown path
  // adds nothing.
  if (!can_change) {
    std::erase_if(file.folders, [&](const LentFolder& folder) { return folder.path == path; });
    return;
  }
  for (LentFolder& folder : file.folders)
    if (folder.path == path) folder.can_change = *can_change;
}

Result<std::string> lendable_folder_path(std::string_view picked) {
  if (!valid_utf8(picked))
    return error(
        "Norv can't lend this folder because its path isn't valid UTF-8 text. Rename it and try "
        "again.");
  return std::string(picked);
}

}  // namespace norv
