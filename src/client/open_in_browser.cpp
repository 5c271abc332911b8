#include "client/open_in_browser.h"

#include <gio/gio.h>

#include <memory>

#include "base/log.h"
#include "shell/main_thread.h"

namespace norv {

void open_in_browser(const std::string& address) {
  post_main([address] {
    auto* copy = new std::string(address);
    g_app_info_launch_default_for_uri_async(
        address.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> target(static_cast<std::string*>(data));
          GError* err = nullptr;
          if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
            log_line("open " + *target, err ? err->message : "unknown error");
            if (err) g_error_free(err);
          }
        },
        copy);
  });
}

}  // namespace norv
