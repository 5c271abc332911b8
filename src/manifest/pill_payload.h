// A pill window's words (`PillPayload`): its line of text and the paused look, as the
// pill page (ui/pill.js) reads them. The call and the screen areas build theirs with it;
// no payload hides the pill. Pure; any thread.
#pragma once

#include <string>

#include "base/json.h"

namespace norv {

inline Json pill_payload(const std::string& text, bool paused) {
  return Json{{"paused", paused}, {"text", text}};
}

}  // namespace norv
