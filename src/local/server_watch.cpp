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

void wait_until_readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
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
  std::weak_ptr<ServerProcess> watched = server;
  spawn_task("server watch", [&local, watched, port, exit_fd, on_stopped = std::move(on_stopped)] {
    if (exit_fd >= 0) {
      wait_until_readable(exit_fd);
      close(exit_fd);
    }
    if (!stop_this_computer_if_held(local, watched.lock())) return;
    log_line("this computer",
             "the server stopped by itself; Norv no longer talks to port " + std::to_string(port));
    if (on_stopped) on_stopped(port);
  });
}

}  // namespace norv
