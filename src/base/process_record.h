// The record of a child we started and that may outlive a killed client (this computer's
// server, the agent): written when it starts, removed when the client stops it. A client
// killed outright leaves it behind, and the next start ends what it names before it
// starts its own. What it names is ended only while it is provably ours: the same boot,
// the same pid with the same start time, and still running the program we run (its
// /proc/<pid>/exe is that program's file, also once that file was replaced). Its group
// goes with it when the group is ours: the recorded one, led by the process itself or by a
// guard; or, once the process and its guard have gone (killed together), the recorded
// group when it has no leader left and each of its processes started after the recorded
// one. The rules are pure; the rest reads /proc.
//
// The child may not be what runs: a version manager's shim runs Bun as a child of its own
// (and that one may leave the group with setsid), so a killed guard leaves that Bun behind,
// not the child. The record therefore also names the processes found below the guard that
// run what was started (the server's listener, the agent's Bun), each with the program
// file it ran then. One is ended while it is the same process (boot, pid, start time)
// still running that same file; its group goes by the rules above.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process_stat.h"
#include "base/result.h"

namespace norv {

// A file by its device and inode: a program a process runs (/proc/<pid>/exe), which stays
// the same when its path is replaced.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A process found below the child's guard, running what the child was started to run.
struct FoundProcess {
  pid_t pid = 0;
  uint64_t start_time = 0;
  pid_t group = 0;
  FileId program;  // the file it ran when it was found
  bool operator==(const FoundProcess&) const = default;
};

// At most this many found processes are kept; a text with more is none.
inline constexpr size_t FOUND_PROCESSES_MAX = 32;

struct ProcessRecord {
  pid_t pid = 0;
  uint64_t start_time = 0;  // /proc/<pid>/stat field 22
  pid_t group = 0;          // its process group when it was recorded
  std::string boot_id;      // /proc/sys/kernel/random/boot_id
  std::vector<FoundProcess> found;
  bool operator==(const ProcessRecord&) const = default;
};

// "pid {pid}\nstart {start time}\ngroup {group}\nboot {boot id}\n", then one line
// "found {pid} {start time} {group} {device} {inode}\n" for each found process. A record of
// another form (the older "{pid} {start time}\n" included) is none: it names nothing to end.
std::string process_record_text(const ProcessRecord& record);
std::optional<ProcessRecord> parse_process_record(std::string_view text);

// What this computer says now of a record's process and group.
struct LeftoverFacts {
  std::string boot_id;
  std::optional<ProcessStat> process;  // the recorded pid, while it runs
  std::string program;                 // its /proc/<pid>/exe
  std::string our_program;             // the program this start runs (its real path)
  // The name (/proc/<pid>/comm) of the running process whose pid is the recorded group.
  std::optional<std::string> group_leader;
  std::vector<ProcessStat> group;      // the running processes of the recorded group
  std::optional<FileId> program_file;  // the file of /proc/<pid>/exe, for a found process
};

struct LeftoverVerdict {
  bool end_process = false;
  bool end_group = false;
  bool operator==(const LeftoverVerdict&) const = default;
};

// For the recorded child: it runs the program this start runs (`our_program`).
LeftoverVerdict judge_leftover(const ProcessRecord& record, const LeftoverFacts& facts);
// For a process found below its guard: it runs the file it ran when it was found.
LeftoverVerdict judge_found_leftover(const FoundProcess& found, const std::string& boot_id,
                                     const LeftoverFacts& facts);

// This boot's id; none when /proc does not tell it.
std::optional<std::string> current_boot_id();

// The record of the running process `pid` and of the processes `found` below its guard
// that still run, from /proc.
std::optional<ProcessRecord> process_record_of(pid_t pid, const std::vector<pid_t>& found = {});

// The running processes below `guard` (the guard itself left out) whose arguments after
// argv[0] are `args`: a child's Bun, also one that a shim started as a child of its own.
std::vector<pid_t> processes_running(pid_t guard, const std::vector<std::string>& args);

// Writes the record (mode 0600; a missing folder is made 0700).
Status write_process_record(const std::filesystem::path& file, const ProcessRecord& record);
// Writes the record of `pid` and `found` (process_record_of).
Status write_process_record(const std::filesystem::path& file, pid_t pid,
                            const std::vector<pid_t>& found = {});

// Removes the record when it names `pid` (a later start may have replaced it).
void remove_process_record(const std::filesystem::path& file, pid_t pid);

// Ends what the record names when the rules above let it (SIGKILL), waits for it to be
// gone (at most `limit`), logs it under `area` as `what` ("the agent") and removes the
// record. `our_program` is the program this start is about to run. Returns whether
// anything was ended.
bool end_recorded_process(const std::filesystem::path& file,
                          const std::filesystem::path& our_program, std::string_view area,
                          std::string_view what, std::chrono::milliseconds limit);

}  // namespace norv
