/*
 * Formats the elapsed recording time as the pill's text and wraps it in a pill payload; without a
 * start time both give none, which hides the pill.
 */
#include "call/call_pill.h"

#include "manifest/pill_payload.h"

namespace norv {

std::optional<std::string> call_pill_text(
    std::optional<std::chrono::steady_clock::time_point> started,
    std::chrono::steady_clock::time_point now) {
  if (!started) return std::nullopt;
  long long seconds =
      now < *started ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
  // Minutes are not capped at 60: 3725 s reads "62:05".
  long long minutes = seconds / 60;
  long long rest = seconds % 60;
  return "Recording your call \u00b7 " + std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") +
         std::to_string(rest);
}

std::optional<Json> call_pill_payload(std::optional<std::chrono::steady_clock::time_point> started,
                                      std::chrono::steady_clock::time_point now) {
  std::optional<std::string> text = call_pill_text(started, now);
  if (!text) return std::nullopt;
  return pill_payload(*text, false);
}

}  // namespace norv
