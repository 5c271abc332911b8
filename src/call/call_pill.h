// The call pill's words while a recording runs: its text and its payload. Pure; any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"

namespace norv {

// "Recording your call · M:SS" for a recording that started at `started` (none: no
// recording, no text). A clock reading earlier than `started` counts as 0 s.
std::optional<std::string> call_pill_text(
    std::optional<std::chrono::steady_clock::time_point> started,
    std::chrono::steady_clock::time_point now);

// The pill payload of that text, never paused; none (the pill hides) without a recording.
std::optional<Json> call_pill_payload(std::optional<std::chrono::steady_clock::time_point> started,
                                      std::chrono::steady_clock::time_point now);

}  // namespace norv
