// The shell as the client sets it up (its identity, local pages, page policy and
// command-access rule) on the private desktop, for tests of the client's windows.
#pragma once

#include "client/area_hooks.h"
#include "manifest/app_context.h"
#include "private_desktop.h"
#include "shell/shell.h"

namespace norv::testing {

// False when the private desktop did not start. The context lives until the process ends,
// as the client's does.
inline bool use_client_shell() {
  const bool ready = use_private_desktop_for_web_views();
  shell().hooks = shell_hooks_from(*new AppContext(build_app_context()));
  return ready;
}

}  // namespace norv::testing
