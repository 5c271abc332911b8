/*
 * Starts child processes with posix_spawn: standard input from the null device, standard error
 * always piped, standard output piped or discarded, in the command's folder with the client's
 * environment overlaid. `run_to_end` polls the pipes until both reach end of file or the deadline
 * passes, kills the child on timeout, then waits for its exit status. `ServerChild` keeps a
 * spawned server's pid and stderr pipe. Its destructor kills a process that has not been reaped
 * and reaps it on a detached thread, so no zombie is left.
 */
#include "local/local_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/os_error.h"

extern char** environ;

namespace norv {
namespace {

// The client's environment with `extra` laid over it, in "NAME=value" form.
std::vector<std::string> merged_environment(const EnvList& extra) {
  std::vector<std::string> out;
  // Maps each variable name to its slot in `out`, so an extra variable replaces the inherited
  // entry in place rather than adding a second one; e.g. an inherited PATH=/bin with extra {PATH,
  // /x} leaves a single PATH=/x.
  std::map<std::string, size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // An entry without '=' gets npos from find, so the whole entry is its name.
    std::string name = entry.substr(0, entry.find('='));
    index[name] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) {
    auto it = index.find(name);
    if (it != index.end()) {
      out[it->second] = name + "=" + value;
    } else {
      index[name] = out.size();
      out.push_back(name + "=" + value);
    }
  }
  return out;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "unknown status";
}

struct Spawned {
  pid_t pid;
  int out_fd;  // -1 when not captured
  int err_fd;
};

// Starts the command. stdout: captured or the null device; stderr: always piped.
Result<Spawned> start(const LocalCommand& command, bool capture_stdout) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps every pipe end out of the program except the copies dup2'd onto 1 and 2, which
  // do not inherit the flag.
  if (capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return error(os_error_text(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    // The comma operator closes both ends of the already made stdout pipe.
    if (capture_stdout) close(out_pipe[0]), close(out_pipe[1]);
    return error(os_error_text(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

  // argv[0] is the program's path as given.
  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers point into argv_text and env_text, which must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_environment(command.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends, so a read sees end of file once the child and everything it
  // passed them to have closed theirs.
  if (capture_stdout) close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    if (capture_stdout) close(out_pipe[0]);
    close(err_pipe[0]);
    // posix_spawn returns the error number itself rather than setting errno.
    return error(os_error_text(rc));
  }
  return Spawned{pid, capture_stdout ? out_pipe[0] : -1, err_pipe[0]};
}

// Ends a killed process's zombie without making anyone wait for it.
void reap_later(pid_t pid) {
  // The detached thread keeps only the pid, so it needs nothing of the handle that started it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Result<RunOutcome> run_to_end(const LocalCommand& command, std::chrono::milliseconds limit,
                              bool capture_stdout) {
  auto spawned = start(command, capture_stdout);
  if (!spawned) return error(spawned.error());
  RunOutcome outcome;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {spawned->out_fd, spawned->err_fd};
  std::string* sinks[2] = {&outcome.stdout_text, &outcome.stderr_text};
  // Runs until both pipes reach end of file; an uncaptured stdout starts at -1 and so counts as
  // done from the start.
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    pollfd polls[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polls[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    // The wait is capped at a million milliseconds so the int cast cannot overflow; the remaining
    // time is recomputed on each pass.
    int ready = poll(polls, n, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    // On EINTR, ready stays negative, so the read loop is skipped and the poll is retried.
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t k = 0; k < n && ready > 0; ++k) {
      // Any event, including POLLHUP or POLLERR, leads to a read; end of file or a read error then
      // closes that pipe.
      if (!polls[k].revents) continue;
      char buf[8192];
      ssize_t got = read(polls[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[which[k]]);
        fds[which[k]] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  // Only a timed-out child is killed; otherwise waitpid blocks until the child exits by itself.
  if (outcome.timed_out) kill(spawned->pid, SIGKILL);
  int status = 0;
  while (waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timed-out run never counts as exited zero, even if the child ended by itself just before the
  // kill.
  outcome.exited_zero = !outcome.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.status_text = status_text(status);
  return outcome;
}

Result<std::unique_ptr<ServerChild>> ServerChild::spawn(const LocalCommand& command) {
  auto spawned = start(command, /*capture_stdout=*/false);
  if (!spawned) return error(spawned.error());
  // The constructor is private, so the object is made with new rather than make_unique.
  return std::unique_ptr<ServerChild>(new ServerChild(spawned->pid, spawned->err_fd));
}

ServerChild::~ServerChild() {
  if (stderr_fd_ >= 0) close(stderr_fd_);
  // Once reaped, the pid may belong to another process, so it is not signalled.
  if (reaped_) return;
  kill(pid_, SIGKILL);  // a failure to signal is ignored
  reap_later(pid_);
}

bool ServerChild::ended() {
  if (reaped_) return true;
  int status;
  // A result of 0 (still running) or -1 leaves reaped_ false; once it is true, waitpid is never
  // called for this pid again.
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == pid_) reaped_ = true;
  return reaped_;
}

int ServerChild::take_stderr() {
  int fd = stderr_fd_;
  // After this the destructor no longer closes the descriptor; the caller must.
  stderr_fd_ = -1;
  return fd;
}

}  // namespace norv
