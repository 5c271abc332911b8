/*
 * Runs a table of command name, window label and local-page flag through check_command_access.
 * Client commands and unknown names pass in any window, but only from local pages. Granted shell
 * commands pass only in their listed windows, where labels are compared case-sensitively. All
 * other shell commands are refused.
 */
#include "manifest/command_access.h"

#include "shell/shell_commands.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(CommandAccess, OutcomeTable) {
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      // the client's commands: any window, local pages only
      {"get_server", "connect", true, true},
      {"get_server", "main", false, false},
      {"get_server", "sign-in", false, false},
      {"agent_status", "some-other-window", true, true},
      {"not_a_command", "lend", true, true},  // left to the dispatcher's not-found
      // granted shell commands: only in the six windows
      {"shell:event.listen", "screen-pill", true, true},
      {"shell:event.listen", "call-pill", true, true},
      {"shell:event.listen", "some-other-window", true, false},
      {"shell:event.listen", "main", false, false},
      {"shell:window.close", "lend", true, true},
      {"shell:dialog.message", "lend", true, true},
      {"shell:dialog.open", "lend", true, true},
      {"shell:dialog.save", "lend", true, true},
      // never granted
      {"shell:window.create", "lend", true, false},
      {"shell:window.set_size", "lend", true, false},
      {"shell:opener.open_url", "lend", true, false},
      {"shell:updater.check", "connect", true, false},
      {"shell:event.listen", "Lend", true, false},  // labels match exactly
  };
  for (const auto& c : cases) {
    // The shell flag is computed from the name with is_shell_command instead of being listed per
    // case, so the table follows that function's classification.
    Status s = check_command_access(c.command, c.window, c.local, is_shell_command(c.command));
    EXPECT_EQ(s.ok(), c.allowed) << c.command << " in " << c.window;
    if (!s.ok()) {
      // Every refusal's message must contain the refused command's name.
      EXPECT_NE(s.error().find(c.command), std::string::npos) << s.error();
    }
  }
}

}  // namespace
}  // namespace norv
