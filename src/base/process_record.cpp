/*
 * Writes, reads and acts on the record of a started child and of the processes found below its
 * guard. process_record_text and parse_process_record turn a ProcessRecord into its line text and
 * back, and process_record_of builds one from /proc for write_process_record to store.
 * end_recorded_process reads the record and gathers LeftoverFacts with facts_about for the child
 * and for each found process. It asks judge_one, through judge_leftover or judge_found_leftover,
 * what to end, logs each pid once, and repeats kill_round until nothing it names runs or the limit
 * passes; then it removes the file. The judging reads no /proc: facts_about reads it all first.
 */
#include "base/process_record.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/text_trim.h"
#include "base/whole_number.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr size_t BOOT_ID_MAX = 64;

// An id is 1 to BOOT_ID_MAX characters of lowercase hexadecimal digits and '-'; uppercase, blanks
// or a trailing newline make it invalid, so current_boot_id trims the text before checking it.
bool valid_boot_id(std::string_view id) {
  return !id.empty() && id.size() <= BOOT_ID_MAX && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

// The value of the line "{name} {value}\n" at the start of `text`, which then moves past it.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
  // The name must be followed by exactly one blank, so "pidx 1\n" and "pid\n" do not match. A text
  // without a final newline fails too, and on failure `text` is left as it was.
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ')
    return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  // For "pid 42\nstart 9\n": end is 6, so substr(4, 2) gives "42" and the text left is "start
  // 9\n". "pid \n" gives an empty value.
  std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

// The parts of `text` between single blanks.
std::vector<std::string_view> blank_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    // Each blank ends a part, so "a  b" gives "a", "" and "b", and an empty text gives one empty
    // part.
    size_t end = text.find(' ');
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::optional<FoundProcess> parse_found(std::string_view value) {
  std::vector<std::string_view> parts = blank_parts(value);
  // Five parts, in the order process_record_text writes them: pid, start time, group, device,
  // inode.
  if (parts.size() != 5) return std::nullopt;
  auto pid = whole_number<pid_t>(parts[0]);
  auto start = whole_number<uint64_t>(parts[1]);
  auto group = whole_number<pid_t>(parts[2]);
  auto device = whole_number<uint64_t>(parts[3]);
  auto inode = whole_number<uint64_t>(parts[4]);
  // A pid or group of 1 or less is refused, as parse_process_record refuses it for the child.
  if (!pid || !start || !group || !device || !inode || *pid <= 1 || *group <= 1)
    return std::nullopt;
  return FoundProcess{*pid, *start, *group, {*device, *inode}};
}

// An empty `ours` matches nothing, so an unknown program of ours ends no child.
bool runs_program(std::string_view now, const std::string& ours) {
  // A program whose file was replaced (an update) reads "<path> (deleted)".
  return !ours.empty() && (now == ours || now == ours + " (deleted)");
}

// Empty when the file cannot be read, such as once the process has ended.
std::string proc_text(pid_t pid, const char* name) {
  return read_whole_file("/proc/" + std::to_string(pid) + "/" + name).value_or("");
}

std::string program_of(pid_t pid) {
  std::error_code ec;
  // Empty on any error, which runs_program never takes for a non-empty program of ours.
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

// The file the process runs, also once its path was replaced or removed.
std::optional<FileId> program_file_of(pid_t pid) {
  struct stat file {};
  // stat follows the exe link to the file it names, so device and inode stay those of the running
  // file after its path is replaced.
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &file) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino)};
}

// What /proc says now of the process `pid` and the group `group`.
LeftoverFacts facts_about(pid_t pid, pid_t group, const std::vector<ProcessStat>& all) {
  // program and program_file are read only while the pid runs, and our_program is left for the
  // caller. The group comes from the caller's listing, taken once, so every recorded process is
  // judged against the same moment.
  LeftoverFacts facts;
  facts.boot_id = current_boot_id().value_or("");
  facts.process = running_process(pid);
  if (facts.process) {
    facts.program = program_of(pid);
    facts.program_file = program_file_of(pid);
  }
  if (running_process(group)) {
    std::string name = proc_text(group, "comm");
    if (name.ends_with('\n')) name.pop_back();
    facts.group_leader = name;
  }
  for (const ProcessStat& process : all)
    if (process.pgrp == group) facts.group.push_back(process);
  return facts;
}

// One recorded process (the child or one found below it), what to end of it, and the
// guard that may still lead its group.
struct Ending {
  // pid and start_time are checked again before each kill. spared is the guard's pid (the group)
  // while a guard leads the group; 0 spares nothing, since the listing holds no pid 0.
  pid_t pid = 0;
  uint64_t start_time = 0;
  pid_t group = 0;
  LeftoverVerdict verdict;
  pid_t spared = 0;
};

// One round of SIGKILL to what the verdicts end; whether anything of it still ran.
bool kill_round(const std::vector<Ending>& endings) {
  // The listing is taken fresh each round. The process is killed only while its pid still has the
  // recorded start time, so a reused pid is spared. Group members are killed whatever their start
  // time, all but the spared one. Ended processes (zombies) are not in the listing, so they do not
  // keep the caller's loop going.
  bool found = false;
  std::vector<ProcessStat> all = running_processes();
  for (const Ending& ending : endings) {
    if (ending.verdict.end_process) {
      auto now = running_process(ending.pid);
      if (now && now->start_time == ending.start_time) {
        ::kill(ending.pid, SIGKILL);
        found = true;
      }
    }
    if (!ending.verdict.end_group) continue;
    for (const ProcessStat& process : all) {
      if (process.pgrp != ending.group || process.pid == ending.spared) continue;
      ::kill(process.pid, SIGKILL);
      found = true;
    }
  }
  return found;
}

// The rules for one recorded process, given whether it still runs what it ran.
LeftoverVerdict judge_one(pid_t pid, uint64_t start_time, pid_t group, const std::string& boot_id,
                          const LeftoverFacts& facts,
                          const std::function<bool()>& runs_what_it_ran) {
  LeftoverVerdict verdict;
  // Without a boot id, or from another boot, the recorded pids and start times say nothing of this
  // boot: nothing is ended.
  if (boot_id.empty() || facts.boot_id != boot_id) return verdict;
  const bool same_process =
      facts.process && facts.process->pid == pid && facts.process->start_time == start_time;
  // A group that lost its leader holds ours when all in it came after the recorded process:
  // what a killed guard's group leaves behind.
  const bool leaderless_and_later =
      !facts.group_leader && !facts.group.empty() &&
      std::all_of(facts.group.begin(), facts.group.end(), [&](const ProcessStat& p) {
        return p.pgrp == group && p.start_time >= start_time;
      });
  // With the process gone or its pid reused, only the group may go. Example: recorded pid 500,
  // start 1000, group 499; guard 499 and pid 500 are gone, and 510 and 511 of group 499 started at
  // 1005 and 1010: end_group only.
  if (!same_process) {
    verdict.end_group = leaderless_and_later;
    return verdict;
  }
  // The program check runs only for the same process.
  if (!runs_what_it_ran()) return verdict;
  verdict.end_process = true;
  const bool led_by_itself = group == pid;
  const bool led_by_a_guard = facts.group_leader == GUARD_NAME;
  // A process that left the recorded group (setsid) is still ended, but the group is not.
  verdict.end_group =
      facts.process->pgrp == group && (led_by_itself || led_by_a_guard || leaderless_and_later);
  return verdict;
}

// Whether the arguments after argv[0] of a /proc/<pid>/cmdline text are `args`.
bool runs_arguments(std::string_view cmdline, const std::vector<std::string>& args) {
  // The text is argv entries, each ended by '\0'. argv[0] is skipped, each argument must match in
  // turn, and nothing may follow: "prog\0run\0x\0" matches {"run", "x"} but not {"run"}. An empty
  // text, as of a kernel thread, never matches.
  size_t at = cmdline.find('\0');
  if (at == std::string_view::npos) return false;
  cmdline.remove_prefix(at + 1);
  for (const std::string& arg : args) {
    size_t end = cmdline.find('\0');
    if (end == std::string_view::npos || cmdline.substr(0, end) != arg) return false;
    cmdline.remove_prefix(end + 1);
  }
  return cmdline.empty();
}

}  // namespace

std::string process_record_text(const ProcessRecord& record) {
  // The line order is the one parse_process_record reads. The boot id is written as given; parsing
  // refuses one that is not valid.
  std::string text = "pid " + std::to_string(record.pid) + "\nstart " +
                     std::to_string(record.start_time) + "\ngroup " + std::to_string(record.group) +
                     "\nboot " + record.boot_id + "\n";
  for (const FoundProcess& found : record.found)
    text += "found " + std::to_string(found.pid) + " " + std::to_string(found.start_time) + " " +
            std::to_string(found.group) + " " + std::to_string(found.program.device) + " " +
            std::to_string(found.program.inode) + "\n";
  return text;
}

std::optional<ProcessRecord> parse_process_record(std::string_view text) {
  // The first four lines must come in this order; the older "{pid} {start time}\n" form fails on
  // its first line.
  auto pid = whole_number<pid_t>(take_line(text, "pid"));
  auto start = whole_number<uint64_t>(take_line(text, "start"));
  auto group = whole_number<pid_t>(take_line(text, "group"));
  auto boot = take_line(text, "boot");
  if (!pid || !start || !group || !boot || *pid <= 1 || *group <= 1 || !valid_boot_id(*boot))
    return std::nullopt;
  ProcessRecord record{*pid, *start, *group, std::string(*boot), {}};
  // Each remaining line must be a valid found line. One bad line, or a 33rd found line, makes the
  // whole record none, not a shorter one; a line of another name reaches parse_found as an empty
  // text and is refused.
  while (!text.empty()) {
    auto found = parse_found(take_line(text, "found").value_or(""));
    if (!found || record.found.size() == FOUND_PROCESSES_MAX) return std::nullopt;
    record.found.push_back(*found);
  }
  return record;
}

LeftoverVerdict judge_leftover(const ProcessRecord& record, const LeftoverFacts& facts) {
  // The child is ours while its exe link reads our program's path, also with " (deleted)" after
  // it.
  return judge_one(record.pid, record.start_time, record.group, record.boot_id, facts,
                   [&] { return runs_program(facts.program, facts.our_program); });
}

LeftoverVerdict judge_found_leftover(const FoundProcess& found, const std::string& boot_id,
                                     const LeftoverFacts& facts) {
  // A found process is ours while its exe file still has the recorded device and inode; an
  // unreadable file (nullopt) never equals a FileId.
  return judge_one(found.pid, found.start_time, found.group, boot_id, facts,
                   [&] { return facts.program_file == found.program; });
}

std::optional<std::string> current_boot_id() {
  auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  // The kernel's text ends with a newline, which valid_boot_id would refuse.
  std::string id(trim_white_space(*text));
  if (!valid_boot_id(id)) return std::nullopt;
  return id;
}

std::optional<ProcessRecord> process_record_of(pid_t pid, const std::vector<pid_t>& found) {
  // None when the pid does not run or the boot id is unknown. The group is the one the process has
  // at this moment.
  auto stat = running_process(pid);
  auto boot = current_boot_id();
  if (!stat || !boot) return std::nullopt;
  ProcessRecord record{pid, stat->start_time, stat->pgrp, *boot, {}};
  for (pid_t below : found) {
    auto below_stat = running_process(below);
    auto program = program_file_of(below);
    // Found processes that ended, whose program file cannot be read, or past FOUND_PROCESSES_MAX
    // are left out, so the record stays one parse_process_record accepts.
    if (!below_stat || !program || record.found.size() == FOUND_PROCESSES_MAX) continue;
    record.found.push_back({below, below_stat->start_time, below_stat->pgrp, *program});
  }
  return record;
}

std::vector<pid_t> processes_running(pid_t guard, const std::vector<std::string>& args) {
  std::vector<pid_t> found;
  // processes_below includes its root, so the guard is skipped here; a process whose cmdline
  // cannot be read is left out.
  for (pid_t pid : processes_below(guard, running_processes())) {
    if (pid == guard) continue;
    auto cmdline = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline && runs_arguments(*cmdline, args)) found.push_back(pid);
  }
  return found;
}

Status write_process_record(const fs::path& file, const ProcessRecord& record) {
  FileModes modes;
  modes.file = 0600;
  modes.exact = true;
  modes.folder = 0700;
  return write_file_atomically(file, process_record_text(record), modes);
}

Status write_process_record(const fs::path& file, pid_t pid, const std::vector<pid_t>& found) {
  auto record = process_record_of(pid, found);
  if (!record) return error("the process has already ended");
  return write_process_record(file, *record);
}

void remove_process_record(const fs::path& file, pid_t pid) {
  // An unreadable or malformed file, or one naming another pid, is kept; an error on removal is
  // ignored.
  auto record = parse_process_record(read_whole_file(file).value_or(""));
  if (!record || record->pid != pid) return;
  std::error_code ec;
  fs::remove(file, ec);
}

bool end_recorded_process(const fs::path& file, const fs::path& our_program, std::string_view area,
                          std::string_view what, std::chrono::milliseconds limit) {
  auto text = read_whole_file(file);
  // Without a file there is nothing to end or remove. A file that does not parse ends nothing but
  // is still removed below.
  if (!text) return false;
  std::vector<Ending> endings;
  if (auto record = parse_process_record(*text)) {
    const std::vector<ProcessStat> all = running_processes();
    std::error_code ec;
    // /proc's exe link gives the resolved path, so our program is compared by its canonical path;
    // the given path serves when it cannot be resolved.
    fs::path real = fs::canonical(our_program, ec);
    // A guard that still leads the group (its client was killed moments ago) is left to
    // end what it adopted; the rest goes now.
    auto add = [&](pid_t pid, uint64_t start, pid_t group, const LeftoverFacts& facts,
                   const LeftoverVerdict& verdict) {
      if (!verdict.end_process && !verdict.end_group) return;
      endings.push_back(
          {pid, start, group, verdict, facts.group_leader == GUARD_NAME ? group : pid_t{0}});
    };
    // The child's facts get our_program; each found process has facts of its own group, without
    // it, since judge_found_leftover compares files instead.
    LeftoverFacts facts = facts_about(record->pid, record->group, all);
    facts.our_program = ec ? our_program.string() : real.string();
    add(record->pid, record->start_time, record->group, facts, judge_leftover(*record, facts));
    for (const FoundProcess& found : record->found) {
      LeftoverFacts found_facts = facts_about(found.pid, found.group, all);
      add(found.pid, found.start_time, found.group, found_facts,
          judge_found_leftover(found, record->boot_id, found_facts));
    }
  }
  for (size_t i = 0; i < endings.size(); ++i) {
    const Ending& ending = endings[i];
    // The child is often also what was found below its guard: told once.
    if (std::any_of(endings.begin(), endings.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const Ending& told) { return told.pid == ending.pid; }))
      continue;
    log_line(area, "ending " + std::string(what) + " a previous run left behind (pid " +
                       std::to_string(ending.pid) + ", group " + std::to_string(ending.group) +
                       ")");
  }
  // Again until nothing of it runs.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // kill_round comes before the deadline check, so at least one round runs even with a zero limit.
  // The loop stops once a round sends no kill or the limit passes, with 10 ms between rounds.
  while (!endings.empty() && kill_round(endings) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::error_code ec;
  // The record goes whatever happened. The result says whether anything was judged to end, not
  // whether it is gone.
  fs::remove(file, ec);
  return !endings.empty();
}

}  // namespace norv
