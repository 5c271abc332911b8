/*
 * Holds the one lasting App; app_lending dereferences the Server, so it needs setup_app to have
 * run first.
 */
#include "client/app.h"

#include "screen/screen_lending.h"

namespace norv {

App& app() {
  static App* instance = new App();  // never destroyed
  return *instance;
}

std::optional<std::string> app_current_server() {
  return app().server ? current_server(*app().server) : std::nullopt;
}

Lending app_lending() {
  return Lending{app().agent, [] { return screen_facts(app().screen); }, *app().server};
}

}  // namespace norv
