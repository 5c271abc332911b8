#include "client/exit.h"

#include <gtk/gtk.h>

#include "agent/agent_process.h"
#include "base/child_process.h"
#include "call/recording.h"
#include "client/app.h"
#include "shell/shell.h"

namespace norv {

void request_exit(std::optional<int> code) {
  App& state = app();
  if (!code || state.exiting) return;  // without a code: refused, the tray keeps the program alive
  state.exiting = true;
  state.exit_code = *code;
  if (shell().gtk) g_application_quit(G_APPLICATION(shell().gtk));
}

int exit_code() { return app().exit_code; }

// In this order: the recording (its uploads are not waited for), the agent, this
// computer's server, then any other child (a migration or install in flight), and no child
// starts any more; no child outlives the client.
void on_exit_event() {
  stop_recording(app().call);
  stop_agent(app().agent);
  stop_this_computer(app().local);
  end_all_children();
}

}  // namespace norv
