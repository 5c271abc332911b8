#include "client/leftover_temporaries.h"

#include "agent/agent_file.h"
#include "agent/agent_state.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "client/area_hooks.h"
#include "config/config.h"
#include "local/server_env.h"
#include "local/server_folder.h"
#include "manifest/identity.h"
#include "updates/updater.h"

namespace norv {

std::vector<std::filesystem::path> atomically_written_files() {
  std::vector<std::filesystem::path> files;
  if (auto config = config_path()) files.push_back(*config);
  if (auto move = client_moving_hooks().move_file_path()) files.push_back(*move);
  files.push_back(agent_file_path());
  if (auto data = app_data_dir(APP_IDENTIFIER)) {
    files.push_back(agent_record_path(*data));
    files.push_back(server_record_path(*data));
    files.push_back(this_computer_dir(*data) / "runtime" / INSTALLED_MARKER);
  }
  if (auto program = running_program_path(); !program.empty()) files.push_back(program);
  return files;
}

void remove_leftover_temporaries() {
  // GtkApplication lets one client run in a session (a second launch only raises the
  // first), so no other client's writer runs now. A writer of this run that starts
  // meanwhile, or one of a client in another session, holds its temporary file's lock
  // until its rename, and a locked temporary is never removed.
  for (const std::filesystem::path& file : atomically_written_files())
    remove_stale_temporaries(file);
}

}  // namespace norv
