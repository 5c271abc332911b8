#include "client/shell_setup.h"

#include "manifest/command_access.h"
#include "manifest/identity.h"

namespace norv {

ShellSetup shell_setup_from(const AppContext& context) {
  ShellSetup setup;
  setup.identifier = std::string(APP_IDENTIFIER);
  setup.product_name = std::string(PRODUCT_NAME);
  setup.local_file = [&context](std::string_view path) { return context.assets.get(path); };
  setup.page_policy = [&context](std::string_view page) {
    return page_security_policy(context, page);
  };
  setup.command_access = check_command_access;
  setup.window_icon = context.window_icon;
  return setup;
}

}  // namespace norv
