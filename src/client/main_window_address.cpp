#include "client/main_window_address.h"

#include "local/server_env.h"
#include "local/start_this_computer.h"
#include "manifest/identity.h"

namespace norv {

std::string main_window_address(const std::string& server, const Config& settings,
                                const std::optional<std::string>& local_key) {
  if (settings.server == THIS_COMPUTER_PLACE) {
    if (settings.local_port && local_key)
      return local_sign_in_address(*settings.local_port, *local_key);
    return server;
  }
  return server == CLOUD_URL ? server + "/signin" : server;
}

}  // namespace norv
