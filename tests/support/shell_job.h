// A shell script that a test starts as a job of its own (in a process group that the shell
// leads, unless asked otherwise), reads line by line with a time limit and ends by pid at
// the end of its scope whatever the outcome: SIGKILL to the shell and to every pid the
// test hands to `also_end`. Its standard input is a pipe: `read x` in the script waits
// until the test calls `close_input`.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace norv::testing {

class ShellJob {
 public:
  explicit ShellJob(const std::string& script, bool own_group = true) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
      posix_spawnattr_setpgroup(&attributes, 0);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    std::string sh = "/bin/sh", c = "-c", text = script;
    char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
    int failed = posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (failed != 0) {
      pid_ = 0;
      throw std::runtime_error("cannot start /bin/sh");
    }
  }
  ShellJob(const ShellJob&) = delete;
  ShellJob& operator=(const ShellJob&) = delete;
  ~ShellJob() {
    for (pid_t pid : others_) ::kill(pid, SIGKILL);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);  // SIGKILL: at once
    }
    close_input();
    if (output_ >= 0) ::close(output_);
  }

  pid_t pid() const { return pid_; }

  // The next line of its standard output; what was read so far when `limit` passes.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) break;
      char c;
      if (::read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // A pid the script printed on a line of its own (0 when none came); ended with the job.
  pid_t read_pid() {
    std::string line = read_line();
    pid_t pid = 0;
    for (char c : line) pid = c >= '0' && c <= '9' ? pid * 10 + (c - '0') : -1;
    if (pid <= 0) return 0;
    also_end(pid);
    return pid;
  }

  void also_end(pid_t pid) {
    if (pid > 0) others_.push_back(pid);
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Collects the shell once it has ended (at most `limit`); whether it had.
  bool reap(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      ::usleep(5000);
    }
    return pid_ == 0;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::vector<pid_t> others_;
};

}  // namespace norv::testing
