/*
 * Carries out the lend page's commands by reading the agent file, changing it, writing it back and
 * restarting or stopping the agent. Each command answers with the fresh lending status or the
 * first failing step's message. lend_folder answers in its own shape instead: an error, cancelled,
 * or the device id and path.
 */
#include "agent/lending_commands.h"

#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "agent/lending_status.h"
#include "agent/pairing.h"
#include "base/text_trim.h"

namespace norv {
namespace {

Result<Json> status_after(const Lending& lending, const Status& done) {
  // A failure yields only its message; a success rebuilds the status, so the page sees the state
  // after the change.
  if (!done) return error(done.error());
  return lending_status(lending);
}

// Saves the folder change and restarts the agent with it.
Status save_and_restart(const Lending& lending, const AgentFile& file) {
  // A failed write returns before the restart, so the running agent keeps the old folders.
  if (Status written = write_agent_file(file); !written) return written;
  return start_agent(lending.agent);
}

}  // namespace

Json lending_status(const Lending& lending) {
  return agent_status_json(lending.agent, lending.screen_facts(), current_server(lending.server));
}

Result<Json> agent_toggle(const Lending& lending, bool on) {
  if (!on) {
    // Turning off always answers with the status, since stop_agent returns no error.
    stop_agent(lending.agent);
    return lending_status(lending);
  }
  return status_after(lending, start_agent(lending.agent));
}

Result<Json> agent_set_folder(const Lending& lending, const std::string& path,
                              std::optional<bool> can_change) {
  AgentFile file = read_agent_file();
  set_lent_folder(file, path, can_change);
  return status_after(lending, save_and_restart(lending, file));
}

Result<Json> agent_lend(const Lending& lending, bool can_change, const FolderPicker& pick) {
  auto picked = pick("Choose a folder to lend to Norv");
  if (!picked) return error(picked.error());
  // Closing the picker without a choice is no error: the file is untouched and the current status
  // comes back.
  if (!*picked) return lending_status(lending);
  auto path = lendable_folder_path(**picked);
  if (!path) return error(path.error());
  AgentFile file = read_agent_file();  // read after the picker closed
  lend_folder_in(file, *path, can_change);
  return status_after(lending, save_and_restart(lending, file));
}

Result<Json> agent_forget(const Lending& lending) {
  stop_agent(lending.agent);
  // The pairing fields are cleared after the stop, while the folders and screen settings stay in
  // the file.
  AgentFile file = read_agent_file();
  file.server.reset();
  file.token.reset();
  file.device_id.reset();
  return status_after(lending, write_agent_file(file));
}

Result<Json> agent_pair(const Lending& lending) {
  return status_after(lending, pair_as_signed_in_user(lending.agent, lending.server));
}

Result<Json> agent_pair_link(const Lending& lending, const std::string& link) {
  return status_after(lending, pair_with_link(lending.agent, trim_white_space(link)));
}

Json lend_folder(const Lending& lending, const FolderPicker& pick) {
  auto failure = [](const std::string& text) { return Json{{"error", text}}; };
  if (Status paired = ensure_paired(lending.agent, lending.server); !paired)
    return failure(paired.error());
  auto picked = pick("Choose a folder for this project");
  if (!picked) return failure(picked.error());
  if (!*picked) return Json{{"cancelled", true}};
  auto path = lendable_folder_path(**picked);
  if (!path) return failure(path.error());
  AgentFile file = read_agent_file();
  // The file is read after pairing and picking; a missing device id fails here, because the reply
  // must name the device.
  if (!file.device_id) return failure("This computer isn't paired with Norv");
  lend_folder_in(file, *path, true);
  if (Status saved = save_and_restart(lending, file); !saved) return failure(saved.error());
  return Json{{"deviceId", *file.device_id}, {"path", *path}};
}

}  // namespace norv
