// Child processes. Each child is started by a guard of its own: a small process forked from
// the client that leads the child's process group, is the child's parent and adopts every
// process below it whose parent ends (a child subreaper). The child's tree (its group and
// whatever left it with setsid) ends at once when the handle is dropped, when `kill` is
// called and at `end_all_children`; when the client dies in any way (a crash, SIGKILL) the
// guard ends it politely (SIGTERM, up to 2 s, SIGKILL). The child dies with its guard
// (a parent-death signal), so killing the client and the guards together leaves at most the
// child's own descendants, which the records of base/process_record let the next start end.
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
  // The name it runs under (argv[0]); unset: `program`. A version manager's shim picks the
  // tool by it.
  std::optional<std::string> argv0;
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
  // Has the guard end the child's tree at once (even when the child itself has already
  // ended, so nothing it started stays behind); a background thread reaps the guard.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Its guard: every process below the child stays below it (a child subreaper).
  pid_t guard_pid() const { return guard_pid_; }
  // The read ends of piped streams; the caller owns and closes them. -1 when not piped
  // or already taken.
  int take_stdout();
  int take_stderr();

  // Never waits: the status once the process has ended (given once), none while it runs
  // or when the state cannot be read. A child whose guard was killed reads as killed by
  // SIGKILL: it cannot outlive its guard.
  std::optional<ExitStatus> try_wait();
  // As `try_wait`, waiting at most `limit` for the end.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Has the guard end the child's whole tree at once (SIGKILL) without waiting; errors are
  // ignored. The exit status still comes through `try_wait`.
  void kill();

 private:
  ChildProcess() = default;
  void release();
  // Takes in what the guard has sent, waiting at most `timeout_ms` (-1: until it says
  // something or ends) for the first word.
  void hear_guard(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  // The guard and our end of its socket, which only this process holds: a byte on it asks
  // the guard to end the tree now, and its closing without one (this process died) to end
  // it politely. The guard sends the child's pid and wait status back on it. As the
  // group's leader it keeps the group's id from being reused until it is reaped.
  pid_t guard_pid_ = -1;
  int guard_fd_ = -1;
  std::optional<ExitStatus> status_;
  bool status_told_ = false;
};

inline constexpr const char* CLOSING_TEXT = "Norv is closing.";
// The name of the guard, the process that leads each child's group and ends it.
inline constexpr const char* GUARD_NAME = "norv guard";

// At exit: ends the tree of every child whose handle is still alive (a migration or an
// install in flight included) at once, and refuses any later spawn. Any thread; never
// waits.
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
