/*
 * Wraps an event name and its detail, as compact JSON, into a page script.
 */
#include "manifest/page_event_script.h"

namespace norv {

std::string page_event_script(const std::string& name, const Json& detail) {
  return "window.dispatchEvent(new CustomEvent('" + name +
         "', { detail: " + to_compact_json(detail) + " }))";
}

}  // namespace norv
