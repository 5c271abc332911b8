// A process as /proc/<pid>/stat tells it. The parser allocates nothing and calls only pure
// code, so the guard of base/child_process (a fork of this threaded program) uses it too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace norv {

// From one /proc/<pid>/stat text (the name in parentheses may hold anything).
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  uint64_t start_time = 0;  // field 22: clock ticks after boot
  bool operator==(const ProcessStat&) const = default;
};
std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// A zombie or a dead process has ended; it only waits to be collected.
inline bool has_ended(const ProcessStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// The process `pid` from /proc while it runs; none once it has ended (a zombie included).
std::optional<ProcessStat> running_process(pid_t pid);

// Every running process of this computer, from /proc.
std::vector<ProcessStat> running_processes();

// `root` and every process of `all` below it (by their parents).
std::set<pid_t> processes_below(pid_t root, const std::vector<ProcessStat>& all);

}  // namespace norv
