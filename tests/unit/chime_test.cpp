#include "client/chime.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace std::chrono_literals;

TEST(ChimeGate, DropsTheSameKindWithinTheGap) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  ChimeGate gate;
  EXPECT_TRUE(gate.let_through(ChimeKind::begin, t0));
  EXPECT_FALSE(gate.let_through(ChimeKind::begin, t0 + 1s));
  // A dropped chime does not move the window: 1.2 s after the first one passes.
  EXPECT_TRUE(gate.let_through(ChimeKind::begin, t0 + 1200ms));
}

TEST(ChimeGate, AnotherKindInBetweenLetsTheNextThrough) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  ChimeGate gate;
  EXPECT_TRUE(gate.let_through(ChimeKind::begin, t0));
  EXPECT_TRUE(gate.let_through(ChimeKind::confirm, t0 + 300ms));
  EXPECT_TRUE(gate.let_through(ChimeKind::begin, t0 + 600ms));
  EXPECT_FALSE(gate.let_through(ChimeKind::begin, t0 + 900ms));
}

}  // namespace
}  // namespace norv
