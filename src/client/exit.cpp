#include "client/exit.h"

#include <gtk/gtk.h>

#include "shell/shell.h"

namespace norv {
namespace {

int code_to_return = 0;
bool exiting = false;

}  // namespace

void request_exit(std::optional<int> code) {
  if (!code || exiting) return;  // without a code: refused, the tray keeps the program alive
  exiting = true;
  code_to_return = *code;
  if (shell().gtk) g_application_quit(G_APPLICATION(shell().gtk));
}

int exit_code() { return code_to_return; }

}  // namespace norv
