// Child processes: started with posix_spawn, killed when their handle is dropped.
// A handle belongs to one owner at a time; its methods are not synchronised.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

// How a child's standard output or standard error is connected.
enum class ChildOutput { null, pipe, inherit };

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> working_dir;
  // Added to (or replacing in) the client's own environment, in this order.
  std::vector<std::pair<std::string, std::string>> env;
  ChildOutput out = ChildOutput::null;
  ChildOutput err = ChildOutput::null;
};

// A wait status as people read it: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 6 (SIGABRT) (core dumped)".
struct ExitStatus {
  int wait_status = 0;
  bool success() const;
  std::optional<int> code() const;  // none when a signal ended the process
  std::string text() const;
};

class ChildProcess {
 public:
  // Standard input is the null device; descriptors from 3 up are not inherited.
  // The error is the system's text, "No such file or directory (os error 2)".
  static Result<ChildProcess> spawn(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Sends SIGKILL to a process not yet reaped; a background thread reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of piped streams; the caller owns and closes them. -1 when not piped
  // or already taken.
  int take_stdout();
  int take_stderr();

  // Never waits: the status once the process has ended, none while it runs or when the
  // state cannot be read.
  std::optional<ExitStatus> try_wait();
  // SIGKILL without waiting; errors are ignored. The handle still reaps it on drop.
  void kill();

 private:
  ChildProcess() = default;
  void release();
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

struct FinishedChild {
  ExitStatus status;
  bool timed_out = false;  // killed at the time limit
  std::string out;         // collected when piped
  std::string err;
};

// Runs a program to its end (or kills it at the time limit), collecting piped output.
// The error is the system's text when it cannot start.
Result<FinishedChild> run_to_end(const ChildSpec& spec, std::chrono::milliseconds limit);

}  // namespace norv
