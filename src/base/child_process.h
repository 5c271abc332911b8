// Child processes: started with posix_spawn, each in a process group of its own, which ends
// (the child and everything it started) when the handle is dropped, when `kill` is called,
// at `end_all_children`, and when the client itself ends in any way, a crash or SIGKILL
// included. A handle belongs to one owner at a time; its methods are not synchronised.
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
  // The error is the system's text, "No such file or directory (os error 2)", or
  // CLOSING_TEXT once `end_all_children` has run.
  static Result<ChildProcess> spawn(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Sends SIGKILL to the group (even when the child itself has already ended, so nothing
  // it started stays behind); a background thread reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of piped streams; the caller owns and closes them. -1 when not piped
  // or already taken.
  int take_stdout();
  int take_stderr();

  // Never waits: the status once the process has ended, none while it runs or when the
  // state cannot be read.
  std::optional<ExitStatus> try_wait();
  // SIGKILL to the child's whole group without waiting; errors are ignored. The handle
  // still reaps it on drop.
  void kill();

 private:
  ChildProcess() = default;
  void release();
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  // The guard: a small process that leads the child's group and ends it once `guard_fd_`
  // (held by this process alone) closes, which also happens when this process dies. As
  // the leader it keeps the group's id from being reused until it is reaped.
  pid_t guard_pid_ = -1;
  int guard_fd_ = -1;
};

inline constexpr const char* CLOSING_TEXT = "Norv is closing.";
// The name of the process that leads each child's group and ends it if the client dies.
inline constexpr const char* GUARD_NAME = "norv guard";

// At exit: ends the group of every child whose handle is still alive (a migration or an
// install in flight included) and refuses any later spawn. Any thread; never waits.
void end_all_children();

// How much of a stream `run_to_end` keeps: its first and its last bytes, this many each.
inline constexpr size_t RUN_OUTPUT_KEPT = 64 * 1024;

struct FinishedChild {
  ExitStatus status;
  bool timed_out = false;  // killed at the time limit
  // Collected when piped. A longer stream keeps its first and last RUN_OUTPUT_KEPT bytes
  // around the line "[… N bytes left out …]".
  std::string out;
  std::string err;
};

// Runs a program to its end (or kills it at the time limit), collecting piped output.
// The error is the system's text when it cannot start.
Result<FinishedChild> run_to_end(const ChildSpec& spec, std::chrono::milliseconds limit);

}  // namespace norv
