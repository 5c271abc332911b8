#include "client/open_in_browser.h"

#include <gio/gio.h>

#include <memory>

#include "base/environment.h"
#include "base/log.h"
#include "shell/main_thread.h"

namespace norv {

void open_in_browser(const std::string& address) {
  post_main([address] {
    // The browser gets the environment the client was started with, not what the client
    // set for its own web views.
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (const std::string& name : variables_set_by_client())
      g_app_launch_context_unsetenv(launch, name.c_str());
    auto* copy = new std::string(address);
    g_app_info_launch_default_for_uri_async(
        address.c_str(), launch, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> target(static_cast<std::string*>(data));
          GError* err = nullptr;
          if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
            log_line("open " + *target, err ? err->message : "unknown error");
            if (err) g_error_free(err);
          }
        },
        copy);
    g_object_unref(launch);
  });
}

}  // namespace norv
