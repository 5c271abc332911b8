/*
 * Opens or brings forward the main window. With no current server it opens the connect window
 * instead, unless the local server is still starting; otherwise it loads the server's address (the
 * cloud at its sign-in page) and keeps the window's navigation on that one origin.
 */
#include "main/main_window.h"

#include "app/app.h"
#include "base/log.h"
#include "base/url.h"
#include "config/config.h"
#include "main/app_windows.h"
#include "manifest/identity.h"
#include "shell/windows.h"

namespace norv {

void open_main_window() {
  if (find_window("main")) {
    show_window("main");
    return;
  }
  std::optional<std::string> server = app_current_server();
  Config config = load_config();
  if (!server) {
    if (config.server == "this-computer") return;  // the local server is still starting
    open_app_window("connect", "Welcome to Norv", 820, 640);
    return;
  }
  // Only the exact cloud address gets the sign-in path; any other server opens at its own address.
  std::string address = *server == CLOUD_URL ? *server + "/signin" : *server;
  auto url = Url::parse(address);
  if (!url) return;
  std::string main_origin = url->origin();

  WindowSpec spec;
  spec.label = "main";
  spec.title = "Norv";
  spec.uri = url->href();
  spec.width = 1280;
  spec.height = 820;
  spec.min_size = std::pair{720, 480};
  spec.center = true;
  spec.on_navigate = [main_origin](const NavigationRequest& request) {
    auto target = Url::parse(request.uri);
    return target && target->origin() == main_origin;
  };
  if (auto created = create_window(std::move(spec)); !created) {
    log_line("main window", created.error());
  }
}

}  // namespace norv
