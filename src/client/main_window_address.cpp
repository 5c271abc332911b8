/*
 * Chooses the address the main window opens from the current server text and the settings; only
 * the this-computer case consults `serves`, and only after both the port and the key are known.
 */
#include "client/main_window_address.h"

#include "local/server_env.h"
#include "local/start_this_computer.h"
#include "manifest/identity.h"

namespace norv {

std::optional<std::string> main_window_address(const std::string& server, const Config& settings,
                                               const std::optional<std::string>& local_key,
                                               const std::function<bool(uint16_t port)>& serves) {
  if (settings.server == THIS_COMPUTER_PLACE) {
    if (!settings.local_port || !local_key) return server;
    // A missing `serves` hook counts as a refusal, so the key is placed in an address only after a
    // positive answer for that port.
    if (!serves || !serves(*settings.local_port)) return std::nullopt;
    return local_sign_in_address(*settings.local_port, *local_key);
  }
  return server == CLOUD_URL ? server + "/signin" : server;
}

}  // namespace norv
