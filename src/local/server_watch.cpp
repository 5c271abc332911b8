#include "local/server_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/os_error.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

// A descriptor that becomes readable when `pid` ends; -1 when the process has already
// gone (or the kernel has no pidfd), with errno set.
int process_exit_fd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits until the process ends (`exit_fd`, -1 when it has already) or the watches must
// end (`wake_fd`); returns whether the process ended. A failure of the wait itself ends the
// watch without a word of the server's end: a running server is never taken for a dead one.
bool wait_for_exit(int exit_fd, int wake_fd) {
  pollfd ready[2] = {{wake_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
  while (true) {
    const int n = poll(ready, exit_fd >= 0 ? 2 : 1, exit_fd >= 0 ? -1 : 0);
    const int error_number = n < 0 ? errno : 0;
    const WatchWake wake = watch_wake(n, error_number, exit_fd >= 0, ready[0].revents,
                                      exit_fd >= 0 ? ready[1].revents : 0);
    if (wake == WatchWake::again) continue;
    if (wake == WatchWake::failed)
      log_line("this computer", "can't watch the server: " + os_error_text(error_number));
    return wake == WatchWake::server_ended;
  }
}

}  // namespace

WatchWake watch_wake(int poll_result, int error_number, bool watching_exit, short wake_events,
                     short exit_events) {
  if (poll_result < 0) return error_number == EINTR ? WatchWake::again : WatchWake::failed;
  if (wake_events != 0) return WatchWake::watch_ended;
  // With no descriptor of its own, the process had ended before the watch began.
  if (!watching_exit) return WatchWake::server_ended;
  if (exit_events != 0) return WatchWake::server_ended;
  return WatchWake::again;
}

void watch_server_exit(Local& local, const std::shared_ptr<ServerProcess>& server, uint16_t port,
                       std::function<void(uint16_t port)> on_stopped) {
  // Opened before the look at the handle: a process the handle has not seen end was not
  // reaped yet, so the descriptor is surely its own.
  int exit_fd = process_exit_fd(server->process.pid());
  int open_error = errno;
  bool already_ended = local.child.with(
      [&](const std::shared_ptr<ServerProcess>& held) { return held == server && held->ended(); });
  if (exit_fd < 0 && open_error != ESRCH && !already_ended) {
    log_line("this computer", "can't watch the server: " + os_error_text(open_error));
    return;
  }
  if (already_ended && exit_fd >= 0) {
    close(exit_fd);
    exit_fd = -1;
  }
  // The `Local` waits for this task before it goes (`ServerWatches`).
  const int wake_fd = local.watches.begin();
  if (wake_fd < 0) {
    log_line("this computer", "can't watch the server: " + os_error_text(errno));
    if (exit_fd >= 0) close(exit_fd);
    return;
  }
  std::weak_ptr<ServerProcess> watched = server;
  spawn_task("server watch", [&local, watched, port, exit_fd, wake_fd,
                              on_stopped = std::move(on_stopped)] {
    bool ended = wait_for_exit(exit_fd, wake_fd);
    if (exit_fd >= 0) close(exit_fd);
    if (ended && stop_this_computer_if_held(local, watched.lock())) {
      log_line("this computer", "the server stopped by itself; Norv no longer talks to port " +
                                    std::to_string(port));
      if (on_stopped) on_stopped(port);
    }
    local.watches.end();
  });
}

}  // namespace norv
