#include "client/page_events.h"

#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {

std::string page_event_script(const std::string& name, const Json& detail) {
  return "window.dispatchEvent(new CustomEvent('" + name +
         "', { detail: " + to_compact_json(detail) + " }))";
}

void dispatch_page_event(const std::string& name, const Json& detail) {
  std::string script = page_event_script(name, detail);
  post_main([script] { eval_in_window("main", script); });
}

}  // namespace norv
