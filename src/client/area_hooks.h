// What each area gets of the client: every area's hooks are filled here, and only here.
#pragma once

#include "local/start_this_computer.h"
#include "manifest/app_context.h"
#include "moving/moving.h"
#include "server/server_state.h"
#include "shell/shell.h"
#include "signin/browser_signin.h"

namespace norv {

// What the client hands the shell at start-up: its identity, the embedded local pages and
// their policy, the command-access rule and the window icon. `context` must outlive the
// shell (the built-in context is never destroyed).
ShellHooks shell_hooks_from(const AppContext& context);

ServerHooks server_hooks();

// Fills the hooks kept in App's states: the updates', the call's, the agent's and the
// screen's. Main thread, once, from setup_app after the Server state exists.
void fill_app_hooks();

LocalHooks client_local_hooks();
MovingHooks client_moving_hooks();
SigninHooks client_signin_hooks();

}  // namespace norv
