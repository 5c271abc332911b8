// The X display going away, on a connection of its own to a real X server: the loss is
// reported once, and afterwards the main loop has nothing to wake up for. The descriptor
// GDK polls for the dead connection must not read as ready, or the loop would wake at once
// on every turn and spin a core until the run ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "main_loop.h"
#include "private_desktop.h"
#include "shell/display_loss.h"

namespace norv {
namespace {

// One turn of the main loop that does not wait: the descriptors it polls, each with the
// events the poll found on it (0: nothing, so a waiting turn would sleep on it).
std::map<int, unsigned short> poll_without_waiting() {
  GMainContext* context = g_main_context_default();
  EXPECT_TRUE(g_main_context_acquire(context));
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  std::vector<GPollFD> fds(64);
  gint timeout = 0;
  gint count =
      g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()));
  fds.resize(static_cast<size_t>(count));
  g_poll(fds.data(), static_cast<guint>(fds.size()), 0);
  std::map<int, unsigned short> events;
  for (const GPollFD& fd : fds) events[fd.fd] |= fd.revents;
  g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size()));
  g_main_context_dispatch(context);
  g_main_context_release(context);
  return events;
}

TEST(DisplayLoss, IsReportedOnceAndTheLoopThenWaitsQuietly) {
  ASSERT_TRUE(testing::use_private_desktop()) << "Xvfb or GTK did not start";
  // A connection of its own: the one descriptor the loop polls once it is open.
  std::map<int, unsigned short> before = poll_without_waiting();
  GdkDisplay* display = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
  ASSERT_NE(display, nullptr);
  std::vector<int> added;
  for (const auto& [fd, events] : poll_without_waiting()) {
    if (!before.count(fd)) added.push_back(fd);
  }
  ASSERT_EQ(added.size(), 1u) << "the new connection is not one polled descriptor";
  const int fd = added.front();
  int reported = 0;
  watch_display_loss([&] { ++reported; }, display);

  // The server ends, as far as this connection can tell.
  ::shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(testing::run_until([&] { return reported > 0; }, std::chrono::seconds(5)))
      << "the loss was never reported";
  testing::run_posted_jobs();
  EXPECT_EQ(reported, 1);
  for (int turn = 0; turn < 3; ++turn) {
    std::map<int, unsigned short> events = poll_without_waiting();
    ASSERT_TRUE(events.count(fd)) << "the loop no longer polls descriptor " << fd;
    EXPECT_EQ(events[fd], 0) << "turn " << turn << ": the lost connection's descriptor "
                             << "wakes the loop, which then spins";
  }
}

}  // namespace
}  // namespace norv
