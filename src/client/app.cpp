#include "client/app.h"

namespace norv {

App& app() {
  static App* instance = new App();  // never destroyed
  return *instance;
}

std::optional<std::string> app_current_server() {
  return app().server ? current_server(*app().server) : std::nullopt;
}

}  // namespace norv
