#include "local/server_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>

namespace norv {
namespace {

// Only the server's own descriptor says it ended: a failing wait must not have a running
// server let go, killed and reported stopped.
TEST(ServerWatchWake, OnlyTheProcessesOwnEventIsItsEnd) {
  struct Case {
    const char* name;
    int poll_result;
    int error_number;
    bool watching_exit;
    short wake_events;
    short exit_events;
    WatchWake want;
  };
  const Case cases[] = {
      {"the process ended", 1, 0, true, 0, POLLIN, WatchWake::server_ended},
      {"it had ended before the watch", 0, 0, false, 0, 0, WatchWake::server_ended},
      {"the watch must end", 1, 0, true, POLLIN, 0, WatchWake::watch_ended},
      {"both at once", 2, 0, true, POLLIN, POLLIN, WatchWake::watch_ended},
      {"a signal", -1, EINTR, true, 0, 0, WatchWake::again},
      {"out of memory", -1, ENOMEM, true, 0, 0, WatchWake::failed},
      {"a bad descriptor", -1, EBADF, true, 0, 0, WatchWake::failed},
      {"a failure before it had ended", -1, ENOMEM, false, 0, 0, WatchWake::failed},
      {"nothing happened", 0, 0, true, 0, 0, WatchWake::again},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        watch_wake(c.poll_result, c.error_number, c.watching_exit, c.wake_events, c.exit_events),
        c.want)
        << c.name;
}

}  // namespace
}  // namespace norv
