#include "client/page_events.h"

#include "manifest/page_event_script.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {

// Builds the script on the caller's thread; a copy is evaluated in the "main" window through
// post_main.
void dispatch_page_event(const std::string& name, const Json& detail) {
  std::string script = page_event_script(name, detail);
  post_main([script] { eval_in_window("main", script); });
}

}  // namespace norv
