// What the client hands the shell at start-up: its identity, the embedded local pages and
// their policy, the command-access rule and the window icon.
#pragma once

#include "manifest/app_context.h"
#include "shell/shell.h"

namespace norv {

// `context` must outlive the shell (the built-in context is never destroyed).
ShellHooks shell_hooks_from(const AppContext& context);

}  // namespace norv
