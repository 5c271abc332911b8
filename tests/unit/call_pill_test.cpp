/*
 * Checks the call pill. call_pill_text gives no text without a start time; otherwise it gives
 * "Recording your call · m:ss" from the time since the start. call_pill_payload puts that text in
 * JSON with paused false.
 */
#include "call/call_pill.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(CallPillText, MinutesAndTwoDigitSeconds) {
  using namespace std::chrono;
  auto start = steady_clock::time_point(hours(5));
  EXPECT_FALSE(call_pill_text(std::nullopt, start));
  // Seconds are truncated, not rounded, so 59 999 ms reads 0:59. Minutes grow past 60 with no
  // hours field, so 3725 s reads 62:05. A negative elapsed time reads 0:00.
  const std::pair<steady_clock::duration, const char*> cases[] = {
      {seconds(0), "Recording your call \u00b7 0:00"},
      {milliseconds(59999), "Recording your call \u00b7 0:59"},
      {seconds(60), "Recording your call \u00b7 1:00"},
      {seconds(609), "Recording your call \u00b7 10:09"},
      {seconds(3725), "Recording your call \u00b7 62:05"},
      {-seconds(3), "Recording your call \u00b7 0:00"},  // a clock behind the start
  };
  for (auto [elapsed, text] : cases) EXPECT_EQ(call_pill_text(start, start + elapsed), text);
}

TEST(CallPillPayload, NeverPausedAndNoneWithoutARecording) {
  auto start = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  EXPECT_FALSE(call_pill_payload(std::nullopt, start));
  EXPECT_EQ(call_pill_payload(start, start + std::chrono::seconds(65)),
            (Json{{"paused", false}, {"text", "Recording your call \u00b7 1:05"}}));
}

}  // namespace
}  // namespace norv
