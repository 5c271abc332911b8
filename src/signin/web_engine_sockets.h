// Whether a socket belongs to the client's own web engine: the processes WebKit starts for
// the web views (its network and web processes, children of the client, or anything it
// runs under a bwrap sandbox of its own). Only those processes are looked at, never the
// whole process table. The decisions are pure; the readers of /proc are marked. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

// Whether `program` (what /proc/PID/exe names) is one of WebKit's engine programs, such as
// ".../WebKitNetworkProcess", also one replaced on disk since it started. Pure.
bool is_web_engine_program(std::string_view program);

// Whether `program` is bwrap, which WebKit runs its processes under when it sandboxes them.
// Pure.
bool is_sandbox_program(std::string_view program);

// The process ids of a /proc/PID/task/TID/children text ("12 345 "). Pure.
std::vector<pid_t> child_pids(std::string_view text);

// The client's own web engine processes, from /proc: its children running an engine
// program, and every process below a bwrap child of its.
Result<std::vector<pid_t>> own_web_engine_processes();

// Whether one of the client's own web engine processes holds the socket `inode`, from /proc;
// an error when their descriptors cannot be read.
Result<bool> web_engine_holds_socket(uint64_t inode);

}  // namespace norv
