/*
 * Gives the single App, made on first call and never freed, and reads the current server URL under
 * a lock.
 */
#include "app/app.h"

namespace norv {

App& app() {
  static App* instance = new App();  // never destroyed
  return *instance;
}

std::optional<std::string> app_current_server() {
  std::lock_guard lock(app().server_mutex);
  return app().server_url;
}

}  // namespace norv
