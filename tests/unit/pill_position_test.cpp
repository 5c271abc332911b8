/*
 * Checks where the pill sits on the primary monitor: each expected x equals (width / scale − 360)
 * / 2, and 540 with no monitor.
 */
#include "client/pill_position.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(PillPosition, CentresOnThePrimaryMonitor) {
  EXPECT_EQ(pill_x(MonitorSize{1920, 1.0}), 780);
  EXPECT_EQ(pill_x(MonitorSize{1920, 2.0}), 300);
  EXPECT_EQ(pill_x(MonitorSize{2560, 1.0}), 1100);
  EXPECT_EQ(pill_x(std::nullopt), 540);
}

}  // namespace
}  // namespace norv
