#include "base/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/environment.h"
#include "base/os_error.h"
#include "base/process_stat.h"

namespace norv {
namespace {

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> env;
  // Not the variables the client set for its own WebKit.
  for (std::string& item : environment_for_children()) {
    std::string_view name = std::string_view(item).substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
    if (!replaced) env.push_back(std::move(item));
  }
  for (const auto& [key, value] : spec.env) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

// A pipe for a stream that is piped; an error number, 0 on success.
int make_pipe(ChildOutput how, Pipe& pipe) {
  if (how != ChildOutput::pipe) return 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read = fds[0];
  pipe.write = fds[1];
  return 0;
}

// What the guard sends the client: one message each on their socket.
enum class Word : int32_t { started = 1, failed = 2, exited = 3 };
struct Message {
  Word word;
  int32_t value;  // the child's pid, an error number or a wait status
};

// Everything the guard and the child need, made before the fork: from the fork on, the
// guard (a copy of this threaded program) may call only async-signal-safe functions, so it
// allocates nothing.
struct GuardPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // null: the client's
  ChildOutput out, err;
  int out_fd, err_fd;  // the write ends of piped streams, else -1
  int socket;          // the guard's end
};

// Where the guard keeps its descriptors once it has closed all others.
constexpr int SOCKET_FD = 3, OUT_FD = 4, ERR_FD = 5, FIRST_FREE_FD = 6;
// Descriptors the child moves out of the way before it places its own.
constexpr int HIGH_FD = 10;

// How long the guard lets the tree end politely (SIGTERM) before SIGKILL, once the client
// has gone without stopping it.
constexpr int64_t GUARD_GRACE_NS = 2'000'000'000;
// How often the guard looks again while a tree ends: from the first, then less often.
constexpr int64_t SWEEP_PAUSE_FIRST_NS = 2'000'000, SWEEP_PAUSE_MOST_NS = 200'000'000;
// The processes the polite end signals once each; more are signalled again each round.
constexpr int POLITE_MEMORY = 512;

void tell_client(Word word, int32_t value) {
  Message message{word, value};
  send(SOCKET_FD, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Every signal to its default action (some ignored), nothing blocked but `blocked`.
void reset_signals(std::initializer_list<int> ignored, const sigset_t& blocked) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    action.sa_handler = SIG_DFL;
    for (int ignore : ignored)
      if (ignore == signal_number) action.sa_handler = SIG_IGN;
    sigaction(signal_number, &action, nullptr);  // the C library's own ones refuse: fine
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

// A copy of `fd` at HIGH_FD or above, close-on-exec, and `fd` closed; -1 on failure.
int lift(int fd) {
  if (fd < 0) return -1;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
  close(fd);
  return high;
}

// The child, from the guard's fork to its exec: async-signal-safe calls only. A failure
// goes to the guard as an error number on `report_fd`, which the exec closes.
[[noreturn]] void run_child(const GuardPlan& plan, int report_fd, pid_t guard) {
  // It dies with its guard; a guard that died before the signal was set is seen here.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != guard) _exit(127);
  int report = lift(report_fd);
  int in = lift(open("/dev/null", O_RDONLY));
  int out = plan.out == ChildOutput::pipe   ? lift(OUT_FD)
            : plan.out == ChildOutput::null ? lift(open("/dev/null", O_WRONLY))
                                            : STDOUT_FILENO;
  int err = plan.err == ChildOutput::pipe   ? lift(ERR_FD)
            : plan.err == ChildOutput::null ? lift(open("/dev/null", O_WRONLY))
                                            : STDERR_FILENO;
  auto fail = [&report](int error_number) {
    if (report >= 0) (void)!write(report, &error_number, sizeof error_number);
    _exit(127);
  };
  if (report < 0 || in < 0 || out < 0 || err < 0) fail(errno);
  if (dup2(in, STDIN_FILENO) < 0) fail(errno);
  if (out != STDOUT_FILENO && dup2(out, STDOUT_FILENO) < 0) fail(errno);
  if (err != STDERR_FILENO && dup2(err, STDERR_FILENO) < 0) fail(errno);
  if (dup2(report, 3) < 0) fail(errno);
  report = 3;
  fcntl(report, F_SETFD, FD_CLOEXEC);
  close_range(4, ~0U, 0);
  if (plan.working_dir && chdir(plan.working_dir) != 0) fail(errno);
  sigset_t none;
  sigemptyset(&none);
  reset_signals({}, none);
  execve(plan.program, plan.argv, plan.envp);
  fail(errno);
  _exit(127);
}

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// "/proc/<pid>/stat" into `path` (at least 32 bytes).
void stat_path(pid_t pid, char* path) {
  char digits[16];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(pid); count == 0 || value > 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  char* at = path;
  for (char c : {'/', 'p', 'r', 'o', 'c', '/'}) *at++ = c;
  while (count > 0) *at++ = digits[--count];
  for (char c : {'/', 's', 't', 'a', 't', '\0'}) *at++ = c;
}

std::optional<ProcessStat> read_stat(pid_t pid) {
  char path[32];
  stat_path(pid, path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  ssize_t got = read(fd, text, sizeof text);
  close(fd);
  if (got <= 0) return std::nullopt;
  return parse_process_stat(std::string_view(text, static_cast<size_t>(got)));
}

std::optional<pid_t> pid_named(const char* name) {
  pid_t pid = 0;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (*name - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// The guard's own state, on its stack.
struct Guard {
  pid_t self = -1;
  pid_t child = -1;
  bool child_told = false;
  int child_signals = -1;  // a signalfd for SIGCHLD
  // The processes the polite end has signalled.
  pid_t signalled[POLITE_MEMORY] = {};
  int signalled_count = 0;

  // Reaps every child that has ended (the child's status goes to the client); whether
  // any child is left.
  bool reap() {
    for (;;) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, WNOHANG | __WALL);
      if (pid > 0) {
        if (pid == child && !child_told) {
          tell_client(Word::exited, status);
          child_told = true;
        }
        continue;
      }
      if (pid < 0 && errno == EINTR) continue;
      return pid == 0;  // -1 with ECHILD: none is left
    }
  }

  // Waits at most `ns` for a child to end.
  void pause(int64_t ns) {
    pollfd p{child_signals, POLLIN, 0};
    poll(&p, 1, static_cast<int>(ns / 1'000'000) + 1);
    signalfd_siginfo info;
    while (read(child_signals, &info, sizeof info) > 0) {
    }
  }

  bool signalled_before(pid_t pid) {
    for (int i = 0; i < signalled_count; ++i)
      if (signalled[i] == pid) return true;
    if (signalled_count < POLITE_MEMORY) signalled[signalled_count++] = pid;
    return false;
  }

  // Sends `signal_number` to each running process of the tree: the group the guard leads
  // and every child of the guard (also those that left the group and were adopted once
  // their parents ended). With `once`, a process is signalled only the first time. The
  // count of those found.
  int signal_tree(int signal_number, bool once) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
      // Without /proc, at least the group; SIGKILL so ends the guard too, and the child with it.
      kill(-self, signal_number);
      return 0;
    }
    int found = 0;
    alignas(dirent64) char entries[4096];
    for (;;) {
      long got = syscall(SYS_getdents64, proc, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        auto pid = pid_named(entry->d_name);
        if (!pid || *pid == self) continue;
        auto stat = read_stat(*pid);
        if (!stat || has_ended(*stat) || (stat->pgrp != self && stat->ppid != self)) continue;
        ++found;
        if (once && signalled_before(*pid)) continue;
        kill(*pid, signal_number);
      }
    }
    close(proc);
    return found;
  }

  // SIGKILL to the tree until nothing of it runs and every child is reaped.
  void end_tree_now() {
    int64_t pause_ns = SWEEP_PAUSE_FIRST_NS;
    for (;;) {
      int found = signal_tree(SIGKILL, false);
      bool children_left = reap();
      if (found == 0 && !children_left) return;
      pause(pause_ns);
      pause_ns = std::min(pause_ns * 2, SWEEP_PAUSE_MOST_NS);
    }
  }

  // SIGTERM to the tree, then the grace (ending early once nothing is left), then SIGKILL.
  void end_tree_politely() {
    const int64_t deadline = monotonic_ns() + GUARD_GRACE_NS;
    for (;;) {
      // Signalled again each round: processes adopted once their parents ended.
      int found = signal_tree(SIGTERM, true);
      bool children_left = reap();
      if (found == 0 && !children_left) return;
      int64_t left = deadline - monotonic_ns();
      if (left <= 0) break;
      pause(std::min<int64_t>(left, 50'000'000));
    }
    end_tree_now();
  }
};

// The guard's whole life, in the forked copy of this threaded program: only
// async-signal-safe calls from here to _exit.
[[noreturn]] void run_guard(const GuardPlan& plan) {
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  // A user's signal to its name ("pkill norv") or to the terminal's group is not its end.
  reset_signals({SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}, child_ended);
  setpgid(0, 0);
  prctl(PR_SET_NAME, GUARD_NAME, 0, 0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Only its own descriptors stay, at fixed places; no other guard's socket stays open here.
  const int kept[] = {plan.socket, plan.out_fd, plan.err_fd};
  int high[3];
  for (int i = 0; i < 3; ++i) high[i] = kept[i] >= 0 ? fcntl(kept[i], F_DUPFD, FIRST_FREE_FD) : -1;
  for (int i = 0; i < 3; ++i)
    if (high[i] >= 0) dup2(high[i], SOCKET_FD + i);
  close_range(FIRST_FREE_FD, ~0U, 0);
  if (high[0] < 0) _exit(1);

  Guard guard;
  guard.self = getpid();
  guard.child_signals = signalfd(-1, &child_ended, SFD_NONBLOCK | SFD_CLOEXEC);
  int report[2];
  if (guard.child_signals < 0 || pipe2(report, O_CLOEXEC) != 0) {
    tell_client(Word::failed, errno);
    _exit(1);
  }
  pid_t child = fork();
  if (child == 0) run_child(plan, report[1], guard.self);
  const int fork_error = errno;
  close(report[1]);
  close(OUT_FD);
  close(ERR_FD);
  // The client's standard streams stay open only as long as the child needs them.
  int null = open("/dev/null", O_RDWR);
  for (int target = 0; target < 3 && null >= 0; ++target) dup2(null, target);
  if (null > 2) close(null);
  if (child < 0) {
    tell_client(Word::failed, fork_error);
    _exit(1);
  }
  guard.child = child;
  int exec_error = 0;
  ssize_t got;
  while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == sizeof exec_error) {
    guard.child_told = true;  // its end is the failure
    guard.end_tree_now();
    tell_client(Word::failed, exec_error);
    _exit(1);
  }
  tell_client(Word::started, child);

  for (;;) {
    pollfd waits[2] = {{SOCKET_FD, POLLIN, 0}, {guard.child_signals, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents) {
      guard.pause(0);
      guard.reap();
    }
    if (waits[0].revents) {
      char byte;
      ssize_t heard = recv(SOCKET_FD, &byte, 1, MSG_DONTWAIT);
      if (heard < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (heard > 0) {
        guard.end_tree_now();
        _exit(0);
      }
      break;  // the client has gone without a word
    }
  }
  guard.end_tree_politely();
  _exit(0);
}

// Asks a guard to end its tree now; never blocks, never raises SIGPIPE.
void ask_to_end(int guard_fd) {
  const char byte = 'k';
  send(guard_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void reap_in_background(pid_t guard) {
  std::thread([guard] {
    while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The guards of live handles, by our end of their sockets, so that the exit can ask each to
// end its tree. A handle leaves it before it closes its socket.
struct Guards {
  std::mutex mutex;
  std::vector<int> live;  // guarded by mutex
  bool closing = false;   // guarded by mutex
};

Guards& guards() {
  static Guards* all = new Guards();  // never destroyed: tasks may spawn while the process ends
  return *all;
}

// Records a new guard; false (and nothing recorded) once the client is closing.
bool add_guard(int guard_fd) {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);
  if (all.closing) return false;
  all.live.push_back(guard_fd);
  return true;
}

void remove_guard(int guard_fd) {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);
  all.live.erase(std::remove(all.live.begin(), all.live.end(), guard_fd), all.live.end());
}

// A stream as `run_to_end` keeps it: the first and the last RUN_OUTPUT_KEPT bytes.
class KeptOutput {
 public:
  void append(std::string_view bytes) {
    size_t to_head = std::min(bytes.size(), RUN_OUTPUT_KEPT - head_.size());
    head_.append(bytes.substr(0, to_head));
    bytes.remove_prefix(to_head);
    if (bytes.empty()) return;
    tail_.append(bytes);
    if (tail_.size() > 2 * RUN_OUTPUT_KEPT) trim_tail();
  }
  std::string text() {
    trim_tail();
    if (left_out_ == 0) return head_ + tail_;
    return head_ + "\n[\u2026 " + std::to_string(left_out_) + " bytes left out \u2026]\n" + tail_;
  }

 private:
  void trim_tail() {
    if (tail_.size() <= RUN_OUTPUT_KEPT) return;
    size_t drop = tail_.size() - RUN_OUTPUT_KEPT;
    tail_.erase(0, drop);
    left_out_ += drop;
  }
  std::string head_, tail_;
  size_t left_out_ = 0;
};

}  // namespace

void end_all_children() {
  Guards& all = guards();
  std::lock_guard lock(all.mutex);  // no handle closes its socket meanwhile
  all.closing = true;
  for (int guard_fd : all.live) ask_to_end(guard_fd);
}

bool ExitStatus::success() const { return code() == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int signal_number = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal_number);
    if (const char* name = sigabbrev_np(signal_number)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unrecognized wait status: " + std::to_string(wait_status);
}

Result<ChildProcess> ChildProcess::spawn(const ChildSpec& spec) {
  Pipe out, err;
  if (int failure = make_pipe(spec.out, out)) return error(os_error_text(failure));
  if (int failure = make_pipe(spec.err, err)) return error(os_error_text(failure));
  std::vector<std::string> argv_items{spec.argv0.value_or(spec.program.string())};
  argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_items = child_environment(spec);
  std::vector<char*> argv = pointers(argv_items);
  std::vector<char*> envp = pointers(env_items);
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
    return error(os_error_text(errno));
  GuardPlan plan{spec.program.c_str(),
                 argv.data(),
                 envp.data(),
                 spec.working_dir ? spec.working_dir->c_str() : nullptr,
                 spec.out,
                 spec.err,
                 out.write,
                 err.write,
                 sockets[1]};

  pid_t guard = fork();
  if (guard == 0) run_guard(plan);
  const int fork_error = errno;
  close(sockets[1]);
  if (guard < 0) {
    close(sockets[0]);
    return error(os_error_text(fork_error));
  }
  ChildProcess child;
  child.guard_pid_ = guard;
  child.guard_fd_ = sockets[0];
  // The guard's first word: the child runs (its pid), or why it could not.
  Message first{};
  ssize_t got;
  while ((got = recv(child.guard_fd_, &first, sizeof first, 0)) < 0 && errno == EINTR) {
  }
  if (got != sizeof first || first.word != Word::started)
    return error(
        os_error_text(got == sizeof first && first.word == Word::failed ? first.value : ECHILD));
  child.pid_ = first.value;
  child.out_fd_ = std::exchange(out.read, -1);
  child.err_fd_ = std::exchange(err.read, -1);
  if (!add_guard(child.guard_fd_)) return error(CLOSING_TEXT);  // dropping `child` ends it
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    guard_pid_ = std::exchange(other.guard_pid_, -1);
    guard_fd_ = std::exchange(other.guard_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    status_told_ = std::exchange(other.status_told_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
  if (guard_fd_ >= 0) {
    remove_guard(guard_fd_);
    ask_to_end(guard_fd_);
    close(guard_fd_);
  }
  if (guard_pid_ > 0) reap_in_background(guard_pid_);
  guard_fd_ = -1;
  guard_pid_ = -1;
  pid_ = -1;
  status_.reset();
  status_told_ = false;
}

int ChildProcess::take_stdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_fd_, -1); }

void ChildProcess::hear_guard(int timeout_ms) {
  if (guard_fd_ < 0 || status_) return;
  pollfd p{guard_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  for (;;) {
    Message message{};
    ssize_t got = recv(guard_fd_, &message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got == sizeof message && message.word == Word::exited) {
      status_ = ExitStatus{message.value};
      return;
    }
    if (got <= 0) {
      // The guard has gone without a word of the child's end: the child died with it.
      status_ = ExitStatus{SIGKILL};
      return;
    }
  }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  hear_guard(0);
  if (!status_ || status_told_) return std::nullopt;
  status_told_ = true;
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto status = try_wait()) return status;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (status_ || guard_fd_ < 0 || left.count() <= 0) return std::nullopt;
    hear_guard(static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
  }
}

void ChildProcess::kill() {
  if (guard_fd_ >= 0) ask_to_end(guard_fd_);
}

Result<FinishedChild> run_to_end(const ChildSpec& spec, std::chrono::milliseconds limit) {
  auto started = ChildProcess::spawn(spec);
  if (!started) return error(started.error());
  ChildProcess& child = *started;
  FinishedChild finished;
  KeptOutput kept_out, kept_err;
  struct Stream {
    int fd;
    KeptOutput* sink;
  };
  std::vector<Stream> streams;
  if (int fd = child.take_stdout(); fd >= 0) streams.push_back({fd, &kept_out});
  if (int fd = child.take_stderr(); fd >= 0) streams.push_back({fd, &kept_err});

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1000)) : 0;
  };
  // Read until both streams end, then wait for the exit, all within the limit.
  while (!streams.empty() && !finished.timed_out) {
    std::vector<pollfd> fds;
    for (const Stream& s : streams) fds.push_back({s.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && remaining_ms() == 0) finished.timed_out = true;
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(streams[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        streams[i].sink->append(std::string_view(buf, static_cast<size_t>(n)));
      } else {
        close(streams[i].fd);
        streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  finished.out = kept_out.text();
  finished.err = kept_err.text();
  for (const Stream& s : streams) close(s.fd);
  if (!finished.timed_out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (auto status = child.wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      finished.status = *status;
      return finished;
    }
  }
  finished.timed_out = true;
  child.kill();
  // SIGKILL cannot be caught: the process is gone within moments.
  if (auto status = child.wait_for(std::chrono::seconds(5))) finished.status = *status;
  return finished;
}

}  // namespace norv
