// The local server's child processes: the install, the migration and the server itself.
// A started process is killed when its handle is dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// One command: the program, its arguments, its working folder and the variables added to
// (or replacing those of) the client's own environment. Standard input is the null device.
struct LocalCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  EnvList env;
};

// How a finished command ended.
struct RunOutcome {
  bool timed_out = false;    // killed at the time limit
  bool exited_zero = false;  // ended by itself with exit code 0
  std::string status_text;   // "exit code 3", "killed by signal 9"
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the command to its end, its output captured, killing it after `limit`. The error is
// the system's text when it cannot be started.
Result<RunOutcome> run_to_end(const LocalCommand& command, std::chrono::milliseconds limit,
                              bool capture_stdout);

// A running server: standard output to the null device, standard error piped.
class ServerChild {
 public:
  static Result<std::unique_ptr<ServerChild>> spawn(const LocalCommand& command);
  ~ServerChild();  // SIGKILL, without waiting for the end
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  // Whether the process has ended; a state that cannot be read counts as running.
  bool ended();
  // The read end of its standard error; the caller takes it over (once).
  int take_stderr();
  int pid() const { return pid_; }

 private:
  ServerChild(int pid, int stderr_fd) : pid_(pid), stderr_fd_(stderr_fd) {}
  int pid_;
  int stderr_fd_;
  bool reaped_ = false;
};

}  // namespace norv
