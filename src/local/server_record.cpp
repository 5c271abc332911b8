#include "local/server_record.h"

#include <signal.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/log.h"
#include "local/port_owner.h"
#include "local/server_env.h"

namespace norv {

namespace fs = std::filesystem;

std::string server_record_text(const ServerRecord& record) {
  return std::to_string(record.pid) + " " + std::to_string(record.start_time) + "\n";
}

std::optional<ServerRecord> parse_server_record(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  ServerRecord record;
  std::string_view pid = text.substr(0, blank), start = text.substr(blank + 1);
  auto [pid_end, pid_ec] = std::from_chars(pid.data(), pid.data() + pid.size(), record.pid);
  auto [start_end, start_ec] =
      std::from_chars(start.data(), start.data() + start.size(), record.start_time);
  if (pid_ec != std::errc() || pid_end != pid.data() + pid.size() || start_ec != std::errc() ||
      start_end != start.data() + start.size() || record.pid <= 1)
    return std::nullopt;
  return record;
}

fs::path server_record_path(const fs::path& data_dir) {
  return this_computer_dir(data_dir) / "server.pid";
}

namespace {

std::optional<ProcessStat> stat_of(pid_t pid) {
  auto text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto stat = parse_process_stat(*text);
  if (!stat || stat->pid != pid || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return stat;
}

// The group is the server's own to end when it leads it, or when a child guard leads it
// (a killed client's guard may still be there): never the group of some other job.
bool group_is_the_servers(const ProcessStat& stat) {
  if (stat.pgrp == stat.pid) return true;
  auto leader = read_whole_file("/proc/" + std::to_string(stat.pgrp) + "/comm");
  return leader && *leader == std::string(GUARD_NAME) + "\n";
}

}  // namespace

std::optional<ServerRecord> record_of(pid_t pid) {
  auto stat = stat_of(pid);
  if (!stat) return std::nullopt;
  return ServerRecord{pid, stat->start_time};
}

Status write_server_record(const fs::path& file, pid_t pid) {
  auto record = record_of(pid);
  if (!record) return error("the server process has already ended");
  FileModes modes;
  modes.file = 0600;
  modes.exact = true;
  return write_file_atomically(file, server_record_text(*record), modes);
}

bool end_recorded_server(const fs::path& file, std::chrono::milliseconds limit) {
  auto text = read_whole_file(file);
  if (!text) return false;
  bool ended = false;
  auto record = parse_server_record(*text);
  auto stat = record ? stat_of(record->pid) : std::nullopt;
  if (stat && stat->start_time == record->start_time) {
    log_line("this computer", "ending the server a previous run left behind (pid " +
                                  std::to_string(record->pid) + ")");
    // End its group too, so its children go with it.
    if (group_is_the_servers(*stat)) ::kill(-stat->pgrp, SIGKILL);
    ::kill(record->pid, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (record_of(record->pid) == record && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = true;
  }
  std::error_code ec;
  fs::remove(file, ec);
  return ended;
}

}  // namespace norv
