#include "updates/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/environment.h"
#include "base/os_error.h"

namespace norv {
namespace {

// Marks every descriptor from 3 up close-on-exec; the exec then drops them all.
void close_extra_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag (or the call): mark each open descriptor instead.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Status restart_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  if (args.empty()) args.push_back(program.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The new run starts from the environment this one was started with.
  std::vector<std::string> env = environment_for_children();
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  close_extra_descriptors_on_exec();
  ::execve(program.c_str(), argv.data(), envp.data());
  return error(os_error_text(errno));
}

}  // namespace norv
