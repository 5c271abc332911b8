/*
 * Finds the client's own WebKit processes by walking /proc down from the client's pid, then looks
 * for a given socket inode among their open descriptors. A child counts when its executable's name
 * matches an engine program, and so does every process below a bwrap child.
 * web_engine_holds_socket lists the processes again on each call, so the answer reflects the
 * moment of the check.
 */
#include "signin/web_engine_sockets.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/process_sockets.h"
#include "base/whole_number.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Linux adds this suffix to the exe link once the running binary has been replaced on disk;
// stripping it keeps an updated engine recognised.
constexpr std::string_view REPLACED_SUFFIX = " (deleted)";

std::string_view program_name(std::string_view program) {
  if (program.ends_with(REPLACED_SUFFIX)) program.remove_suffix(REPLACED_SUFFIX.size());
  const size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// If the link cannot be read (the process ended, or access was denied), the result is an empty
// string, which matches neither program test.
std::string program_of(pid_t pid) {
  std::error_code ignored;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
}

// The children of `pid`, of all its threads; none once it has ended.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code failed;
  // Every thread's children file is read, because each file lists only the children that its own
  // thread forked. An unreadable file counts as empty, and an iteration error stops the walk.
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", failed), end;
       !failed && task != end; task.increment(failed)) {
    auto found = child_pids(read_whole_file(task->path() / "children").value_or(""));
    children.insert(children.end(), found.begin(), found.end());
  }
  return children;
}

// `pid` and every process below it.
void add_with_descendants(pid_t pid, std::vector<pid_t>& into) {
  into.push_back(pid);
  for (pid_t child : children_of(pid)) add_with_descendants(child, into);
}

}  // namespace

bool is_web_engine_program(std::string_view program) {
  const std::string_view name = program_name(program);
  // "WebKit" plus "Process" is 13 characters, so the name needs something in between:
  // "WebKitNetworkProcess" passes, but "WebKitProcess" does not.
  return name.size() > 13 && name.starts_with("WebKit") && name.ends_with("Process");
}

bool is_sandbox_program(std::string_view program) { return program_name(program) == "bwrap"; }

std::vector<pid_t> child_pids(std::string_view text) {
  std::vector<pid_t> pids;
  while (!text.empty()) {
    // Splits on spaces and newlines, so "12 345 " gives 12 and 345; an empty final word, a
    // non-number or a non-positive value adds nothing.
    const size_t space = text.find_first_of(" \n");
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (auto pid = whole_number<pid_t>(word); pid && *pid > 0) pids.push_back(*pid);
  }
  return pids;
}

Result<std::vector<pid_t>> own_web_engine_processes() {
  // Checked first so that an unreadable /proc becomes an error rather than an empty list, which
  // would make every socket look as if no engine held it.
  if (access("/proc/self/task", R_OK) != 0)
    return error("Can't list the client's own processes: " + os_error_text(errno) + ".");
  std::vector<pid_t> engine;
  // Only direct children are checked by name; processes below them are added only when they sit
  // under a bwrap child.
  for (pid_t child : children_of(getpid())) {
    const std::string program = program_of(child);
    if (is_web_engine_program(program)) engine.push_back(child);
    if (is_sandbox_program(program)) add_with_descendants(child, engine);
  }
  return engine;
}

Result<bool> web_engine_holds_socket(uint64_t inode) {
  auto engine = own_web_engine_processes();
  if (!engine) return error(engine.error());
  for (pid_t pid : *engine) {
    std::error_code failed;
    const std::set<uint64_t> held = sockets_held_by(pid, failed);
    // One that ended meanwhile holds nothing; one whose descriptors are closed to us
    // cannot be told.
    if (failed == std::errc::no_such_file_or_directory) continue;
    if (failed)
      return error("Can't read the descriptors of the web engine's process " + std::to_string(pid) +
                   ": " + failed.message() + ".");
    if (held.contains(inode)) return true;
  }
  return false;
}

}  // namespace norv
