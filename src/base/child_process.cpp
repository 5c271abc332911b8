#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/os_error.h"

extern char** environ;

namespace norv {
namespace {

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    std::string_view name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(item);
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

// Wires one output stream of the child; returns an error number, 0 on success.
int wire_output(posix_spawn_file_actions_t* actions, ChildOutput how, int target, Pipe& pipe) {
  switch (how) {
    case ChildOutput::inherit: return 0;
    case ChildOutput::null:
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    case ChildOutput::pipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read = fds[0];
      pipe.write = fds[1];
      return posix_spawn_file_actions_adddup2(actions, pipe.write, target);
    }
  }
  return 0;
}

// How long the guard lets a group end politely (SIGTERM) before SIGKILL, once the client
// has gone without stopping it.
constexpr timespec GUARD_GRACE{2, 0};

// The guard's whole life, in the forked copy of this threaded program: only
// async-signal-safe calls from here to _exit. It leads the group the child then joins,
// waits for the end of its pipe, which only the client holds, then ends the group, itself
// included.
[[noreturn]] void run_guard(int read_fd) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
    sigaction(signal_number, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setpgid(0, 0);
  prctl(PR_SET_NAME, GUARD_NAME, 0, 0, 0);
  // Keep the pipe at 3 and close everything else, so that no other guard's pipe stays open.
  int keep = read_fd >= 3 ? read_fd : fcntl(read_fd, F_DUPFD, 3);
  int null = open("/dev/null", O_RDWR);
  for (int target = 0; target < 3 && null >= 0; ++target) dup2(null, target);
  if (keep != 3) dup2(keep, 3);
  close_range(4, ~0U, 0);
  char byte;
  for (;;) {
    ssize_t n = read(3, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  kill(0, SIGTERM);
  timespec left = GUARD_GRACE;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  kill(0, SIGKILL);
  _exit(0);
}

// Starts a guard in a new group; its pid (the group's id) and the write end of its pipe,
// or an error number.
int start_guard(pid_t* guard_pid, int* guard_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  pid_t pid = fork();
  if (pid == 0) run_guard(fds[0]);
  int failure = pid < 0 ? errno : 0;
  close(fds[0]);
  if (failure) {
    close(fds[1]);
    return failure;
  }
  setpgid(pid, pid);  // also here, so that the group exists before the child joins it
  *guard_pid = pid;
  *guard_fd = fds[1];
  return 0;
}

void reap_in_background(pid_t child, pid_t guard) {
  std::thread([child, guard] {
    for (pid_t pid : {child, guard}) {
      while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

// The groups of live handles, so that the exit can end them all.
struct Groups {
  std::mutex mutex;
  std::vector<pid_t> live;  // guarded by mutex
  bool closing = false;     // guarded by mutex
};

Groups& groups() {
  static Groups* all = new Groups();  // never destroyed: tasks may spawn while the process ends
  return *all;
}

// Records a new group; false (and nothing recorded) once the client is closing.
bool add_group(pid_t group) {
  Groups& all = groups();
  std::lock_guard lock(all.mutex);
  if (all.closing) return false;
  all.live.push_back(group);
  return true;
}

void remove_group(pid_t group) {
  Groups& all = groups();
  std::lock_guard lock(all.mutex);
  all.live.erase(std::remove(all.live.begin(), all.live.end(), group), all.live.end());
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
  std::vector<pid_t> live;
  {
    Groups& all = groups();
    std::lock_guard lock(all.mutex);
    all.closing = true;
    live = all.live;
  }
  // Each group's guard leads it and is unreaped while its handle lives: the id is still ours.
  for (pid_t group : live) ::kill(-group, SIGKILL);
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } guard{&actions};

  Pipe out, err;
  int failure = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!failure) failure = wire_output(&actions, spec.out, 1, out);
  if (!failure) failure = wire_output(&actions, spec.err, 2, err);
  if (!failure) failure = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!failure && spec.working_dir)
    failure = posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
  if (failure) return error(os_error_text(failure));

  std::vector<std::string> argv_items{spec.program.string()};
  argv_items.insert(argv_items.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_items = child_environment(spec);
  std::vector<char*> argv = pointers(argv_items);
  std::vector<char*> envp = pointers(env_items);

  // The child starts with default signal handling and an empty mask, whatever GLib set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The guard first: the child joins its group, so no moment exists in which the child
  // could outlive the client. Ending the group ends whatever the child starts too.
  ChildProcess child;
  if (int guard_failure = start_guard(&child.guard_pid_, &child.guard_fd_)) {
    posix_spawnattr_destroy(&attr);
    return error(os_error_text(guard_failure));
  }
  posix_spawnattr_setpgroup(&attr, child.guard_pid_);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  failure = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (failure) return error(os_error_text(failure));  // dropping `child` ends its guard

  child.pid_ = pid;
  child.out_fd_ = std::exchange(out.read, -1);
  child.err_fd_ = std::exchange(err.read, -1);
  if (!add_group(child.guard_pid_)) return error(CLOSING_TEXT);  // dropping `child` ends it
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    guard_pid_ = std::exchange(other.guard_pid_, -1);
    guard_fd_ = std::exchange(other.guard_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
  if (guard_pid_ > 0) {
    remove_group(guard_pid_);
    // The guard leads the group and is reaped only after this, so the id is still ours.
    ::kill(-guard_pid_, SIGKILL);
    reap_in_background(pid_ > 0 && !reaped_ ? pid_ : -1, guard_pid_);
  }
  if (guard_fd_ >= 0) close(guard_fd_);
  guard_fd_ = -1;
  guard_pid_ = -1;
  pid_ = -1;
}

int ChildProcess::take_stdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_fd_, -1); }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return std::nullopt;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return std::nullopt;
  reaped_ = true;
  return ExitStatus{status};
}

void ChildProcess::kill() {
  if (guard_pid_ > 0) ::kill(-guard_pid_, SIGKILL);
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
  while (!finished.timed_out) {
    if (auto status = child.try_wait()) {
      finished.status = *status;
      return finished;
    }
    if (remaining_ms() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  finished.timed_out = true;
  child.kill();
  // SIGKILL cannot be caught: the process is gone within moments.
  for (int tries = 0; tries < 5000; ++tries) {
    if (auto status = child.try_wait()) {
      finished.status = *status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return finished;
}

}  // namespace norv
