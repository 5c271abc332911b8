/*
 * Parses /proc/<pid>/stat text into ProcessStat and builds on it: running_process reads one pid
 * and drops ended ones, running_processes lists every numeric /proc entry through it, and
 * processes_below walks parent links from a root over such a listing. Words splits a text by
 * moving an index over a string_view, without allocating.
 */
#include "base/process_stat.h"

#include <dirent.h>

#include <map>
#include <string>

#include "base/atomic_file.h"
#include "base/whole_number.h"

namespace norv {
namespace {

// The blank-separated words of a text, one at a time.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
    size_t start = at_;
    while (at_ < text_.size() && !blank(text_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

 private:
  static bool blank(char c) { return c == ' ' || c == '\t'; }
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
  size_t open = stat.find('(');
  // The name lies between the first '(' and the last ')', since it may hold either: for "1 (a) b)
  // S 0 1 ...", the name is "a) b".
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  Words head(stat.substr(0, open));
  auto pid = whole_number<pid_t>(head.next());
  // Exactly one word, the pid, may stand before the name.
  if (!pid || head.next()) return std::nullopt;
  // After the name: state (field 3), ppid (4), pgrp (5), ..., start time (22).
  Words rest(stat.substr(close + 1));
  auto state = rest.next();
  if (!state || state->size() != 1) return std::nullopt;
  auto ppid = whole_number<pid_t>(rest.next());
  auto pgrp = whole_number<pid_t>(rest.next());
  // Fields 6 to 21 are skipped, 16 words; a text with fewer is none.
  for (int field = 6; field < 22; ++field) {
    if (!rest.next()) return std::nullopt;
  }
  auto start = whole_number<uint64_t>(rest.next());
  if (!ppid || !pgrp || !start) return std::nullopt;
  return ProcessStat{*pid, (*state)[0], *ppid, *pgrp, *start};
}

std::optional<ProcessStat> running_process(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto stat = parse_process_stat(*text);
  // A text of another pid is refused, and an ended process counts as not running.
  if (!stat || stat->pid != pid || has_ended(*stat)) return std::nullopt;
  return stat;
}

std::vector<ProcessStat> running_processes() {
  std::vector<ProcessStat> all;
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (dirent* entry = readdir(proc)) {
    // Entries that are not a number are skipped; a process that ends before its stat is read is
    // just not listed.
    auto pid = whole_number<pid_t>(std::string_view(entry->d_name));
    if (!pid) continue;
    if (auto stat = running_process(*pid)) all.push_back(*stat);
  }
  closedir(proc);
  return all;
}

std::set<pid_t> processes_below(pid_t root, const std::vector<ProcessStat>& all) {
  std::multimap<pid_t, pid_t> children;
  for (const ProcessStat& process : all) children.emplace(process.ppid, process.pid);
  std::set<pid_t> tree{root};
  std::vector<pid_t> open{root};
  // Each pid enters `open` only when tree.insert adds it, so a loop in the parent links still
  // ends. `root` is in the result even when `all` does not hold it.
  while (!open.empty()) {
    pid_t parent = open.back();
    open.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it)
      if (tree.insert(it->second).second) open.push_back(it->second);
  }
  return tree;
}

}  // namespace norv
