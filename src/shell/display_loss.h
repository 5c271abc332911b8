// The display going away (the X server ending, as at a log-out). Main thread.
#pragma once

#include <functional>

typedef struct _GdkDisplay GdkDisplay;

namespace norv {

// From now on, losing the X connection of `display` (null: the default one) calls
// `on_lost` (once, on the main thread) and the run goes on with a dead display, so that
// `on_lost` can end the run in order, instead of GDK ending the process at once. The main
// loop then waits quietly: the dead connection never wakes it. Nothing happens on other
// displays (Wayland: see .cpp).
void watch_display_loss(std::function<void()> on_lost, GdkDisplay* display = nullptr);

}  // namespace norv
