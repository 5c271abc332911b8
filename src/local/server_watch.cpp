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
// end (`wake_fd`); returns whether the process ended.
bool wait_for_exit(int exit_fd, int wake_fd) {
  pollfd ready[2] = {{wake_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
  while (true) {
    int n = poll(ready, exit_fd >= 0 ? 2 : 1, exit_fd >= 0 ? -1 : 0);
    if (n < 0 && errno == EINTR) continue;
    return ready[0].revents == 0;
  }
}

}  // namespace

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
