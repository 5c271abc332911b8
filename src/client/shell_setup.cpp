/*
 * Fills the shell's hooks from the app context. The identity constants are copied, while the file
 * and policy lambdas hold a reference to `context` and read it on every call.
 */
#include "client/shell_setup.h"

#include "client/navigation.h"
#include "manifest/command_access.h"
#include "manifest/identity.h"

namespace norv {

ShellHooks shell_hooks_from(const AppContext& context) {
  ShellHooks hooks;
  hooks.identifier = std::string(APP_IDENTIFIER);
  hooks.product_name = std::string(PRODUCT_NAME);
  hooks.action_scheme = std::string(ACTION_LINK_SCHEME);
  hooks.local_file = [&context](std::string_view path) { return context.assets.get(path); };
  hooks.page_policy = [&context](std::string_view page) {
    return page_security_policy(context, page);
  };
  hooks.command_access = check_command_access;
  hooks.window_icon = context.window_icon;
  return hooks;
}

}  // namespace norv
