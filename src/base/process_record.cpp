#include "base/process_record.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

bool valid_boot_id(std::string_view id) {
  return !id.empty() && id.size() <= BOOT_ID_MAX && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

// The value of the line "{name} {value}\n" at the start of `text`, which then moves past it.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ')
    return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

bool runs_program(std::string_view now, const std::string& ours) {
  // A program whose file was replaced (an update) reads "<path> (deleted)".
  return !ours.empty() && (now == ours || now == ours + " (deleted)");
}

std::string proc_text(pid_t pid, const char* name) {
  return read_whole_file("/proc/" + std::to_string(pid) + "/" + name).value_or("");
}

std::string program_of(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

LeftoverFacts facts_of(const ProcessRecord& record, const fs::path& our_program) {
  LeftoverFacts facts;
  facts.boot_id = current_boot_id().value_or("");
  facts.process = running_process(record.pid);
  if (facts.process) facts.program = program_of(record.pid);
  std::error_code ec;
  fs::path real = fs::canonical(our_program, ec);
  facts.our_program = ec ? our_program.string() : real.string();
  if (running_process(record.group)) {
    std::string name = proc_text(record.group, "comm");
    if (name.ends_with('\n')) name.pop_back();
    facts.group_leader = name;
  }
  for (const ProcessStat& process : running_processes())
    if (process.pgrp == record.group) facts.group.push_back(process);
  return facts;
}

// One round of SIGKILL to what the verdict ends; whether anything of it still ran.
bool kill_round(const ProcessRecord& record, const LeftoverVerdict& verdict, pid_t spared) {
  bool found = false;
  if (verdict.end_process) {
    auto now = running_process(record.pid);
    if (now && now->start_time == record.start_time) {
      ::kill(record.pid, SIGKILL);
      found = true;
    }
  }
  if (verdict.end_group) {
    for (const ProcessStat& process : running_processes()) {
      if (process.pgrp != record.group || process.pid == spared) continue;
      ::kill(process.pid, SIGKILL);
      found = true;
    }
  }
  return found;
}

}  // namespace

std::string process_record_text(const ProcessRecord& record) {
  return "pid " + std::to_string(record.pid) + "\nstart " + std::to_string(record.start_time) +
         "\ngroup " + std::to_string(record.group) + "\nboot " + record.boot_id + "\n";
}

std::optional<ProcessRecord> parse_process_record(std::string_view text) {
  auto pid = whole_number<pid_t>(take_line(text, "pid"));
  auto start = whole_number<uint64_t>(take_line(text, "start"));
  auto group = whole_number<pid_t>(take_line(text, "group"));
  auto boot = take_line(text, "boot");
  if (!pid || !start || !group || !boot || !text.empty() || *pid <= 1 || *group <= 1 ||
      !valid_boot_id(*boot))
    return std::nullopt;
  return ProcessRecord{*pid, *start, *group, std::string(*boot)};
}

LeftoverVerdict judge_leftover(const ProcessRecord& record, const LeftoverFacts& facts) {
  LeftoverVerdict verdict;
  if (record.boot_id.empty() || facts.boot_id != record.boot_id) return verdict;
  const bool same_process = facts.process && facts.process->pid == record.pid &&
                            facts.process->start_time == record.start_time;
  // A group that lost its leader holds ours when all in it came after the recorded process:
  // what a killed guard's group leaves behind.
  const bool leaderless_and_later =
      !facts.group_leader && !facts.group.empty() &&
      std::all_of(facts.group.begin(), facts.group.end(), [&](const ProcessStat& p) {
        return p.pgrp == record.group && p.start_time >= record.start_time;
      });
  if (!same_process) {
    verdict.end_group = leaderless_and_later;
    return verdict;
  }
  if (!runs_program(facts.program, facts.our_program)) return verdict;
  verdict.end_process = true;
  const bool led_by_itself = record.group == record.pid;
  const bool led_by_a_guard = facts.group_leader == GUARD_NAME;
  verdict.end_group = facts.process->pgrp == record.group &&
                      (led_by_itself || led_by_a_guard || leaderless_and_later);
  return verdict;
}

std::optional<std::string> current_boot_id() {
  auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  std::string id(trim_white_space(*text));
  if (!valid_boot_id(id)) return std::nullopt;
  return id;
}

std::optional<ProcessRecord> process_record_of(pid_t pid) {
  auto stat = running_process(pid);
  auto boot = current_boot_id();
  if (!stat || !boot) return std::nullopt;
  return ProcessRecord{pid, stat->start_time, stat->pgrp, *boot};
}

Status write_process_record(const fs::path& file, pid_t pid) {
  auto record = process_record_of(pid);
  if (!record) return error("the process has already ended");
  FileModes modes;
  modes.file = 0600;
  modes.exact = true;
  modes.folder = 0700;
  return write_file_atomically(file, process_record_text(*record), modes);
}

void remove_process_record(const fs::path& file, pid_t pid) {
  auto record = parse_process_record(read_whole_file(file).value_or(""));
  if (!record || record->pid != pid) return;
  std::error_code ec;
  fs::remove(file, ec);
}

bool end_recorded_process(const fs::path& file, const fs::path& our_program, std::string_view area,
                          std::string_view what, std::chrono::milliseconds limit) {
  auto text = read_whole_file(file);
  if (!text) return false;
  auto record = parse_process_record(*text);
  LeftoverFacts facts;
  LeftoverVerdict verdict;
  if (record) {
    facts = facts_of(*record, our_program);
    verdict = judge_leftover(*record, facts);
  }
  if (verdict.end_process || verdict.end_group) {
    log_line(area, "ending " + std::string(what) + " a previous run left behind (pid " +
                       std::to_string(record->pid) + ", group " + std::to_string(record->group) +
                       ")");
    // A guard that still leads the group (its client was killed moments ago) is left to
    // end what it adopted; the rest goes now, again until nothing of it runs.
    const pid_t spared = facts.group_leader == GUARD_NAME ? record->group : 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (kill_round(*record, verdict, spared) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::error_code ec;
  fs::remove(file, ec);
  return verdict.end_process || verdict.end_group;
}

}  // namespace norv
