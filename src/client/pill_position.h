// Where a pill window goes: centred on a monitor whose left edge is at 0, in logical
// pixels, from the primary monitor's physical width and scale. Pure.
#pragma once

#include <optional>

namespace norv {

struct MonitorSize {
  int physical_width;
  double scale;
};

inline constexpr int PILL_WIDTH = 360;
inline constexpr int PILL_HEIGHT = 44;
inline constexpr int PILL_Y = 38;

inline int pill_x(std::optional<MonitorSize> primary) {
  if (!primary || primary->scale <= 0) return 540;
  return static_cast<int>((primary->physical_width / primary->scale - PILL_WIDTH) * 0.5);
}

}  // namespace norv
