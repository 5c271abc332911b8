// A private X server (1920 x 1080) and session bus for the GTK tests of one process: started
// once, shared by every suite, and ended with the process (the children die with it), so
// nothing touches the machine's own display or bus.
#pragma once

#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace norv::testing {

// Starts a program that reports its address on a descriptor named on its command line
// ("{fd}" in `args` is replaced by it); returns that line, empty on failure (15 s limit).
inline std::string start_and_read_line(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  for (auto& a : args) {
    if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return line;
}

// Points DISPLAY and the session bus at the private ones and initialises GTK on them.
// False when Xvfb, the bus or GTK did not start.
inline bool use_private_desktop() {
  static const bool ready = [] {
    std::string display = start_and_read_line(
        {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    std::string bus =
        start_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
    if (display.empty() || bus.empty()) return false;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // No accessibility bus: its daemons would outlive the test holding CTest's output pipe.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return static_cast<bool>(gtk_init_check(nullptr, nullptr));
  }();
  return ready;
}

}  // namespace norv::testing
