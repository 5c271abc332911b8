// The record of a child that may outlive a killed client (server.pid, agent.pid), and the
// rule that decides what a later start ends.
//   As text: whatever the reader accepts, writing it and reading it back gives the same
//   record.
//   As a recipe: the bytes build a record; its written text is exactly the documented
//   layout and reading it gives every field back. The bytes also build what /proc says
//   now: the rule never ends anything on another boot, never ends a process that is not
//   the recorded one running our program, and never ends a group that another live
//   process than a guard or the recorded process leads. A process found below the guard
//   follows the same rules, with the file it ran in place of our program.
#include <cstdint>
#include <string>

#include "base/child_process.h"
#include "base/process_record.h"
#include "fuzz_check.h"
#include "fuzz_record.h"

namespace {

void from_text(std::string_view input) {
  std::optional<norv::ProcessRecord> record = norv::parse_process_record(input);
  if (!record) return;
  FUZZ_CHECK(record->pid > 1 && record->group > 1 && !record->boot_id.empty());
  FUZZ_CHECK(record->found.size() <= norv::FOUND_PROCESSES_MAX);
  for (const norv::FoundProcess& found : record->found)
    FUZZ_CHECK(found.pid > 1 && found.group > 1);
  const std::string text = norv::process_record_text(*record);
  FUZZ_CHECK(norv::parse_process_record(text) == record);
}

std::string fuzz_boot_id(FuzzedDataProvider& in) {
  static constexpr char DIGITS[] = "0123456789abcdef-";
  std::string id(in.ConsumeIntegralInRange<size_t>(1, 64), '0');
  for (char& c : id) c = DIGITS[in.ConsumeIntegralInRange<size_t>(0, sizeof DIGITS - 2)];
  return id;
}

norv::ProcessStat fuzz_stat(FuzzedDataProvider& in, const norv::ProcessRecord& record) {
  norv::ProcessStat stat;
  stat.pid = in.ConsumeBool() ? record.pid : in.ConsumeIntegralInRange<pid_t>(2, 64);
  stat.state = 'S';
  stat.ppid = in.ConsumeIntegralInRange<pid_t>(1, 64);
  stat.pgrp = in.ConsumeBool() ? record.group : in.ConsumeIntegralInRange<pid_t>(2, 64);
  stat.start_time = in.ConsumeBool() ? record.start_time : in.ConsumeIntegral<uint8_t>();
  return stat;
}

void from_recipe(FuzzedDataProvider& in) {
  norv::ProcessRecord record;
  record.pid = in.ConsumeIntegralInRange<pid_t>(2, INT32_MAX);
  record.start_time = in.ConsumeIntegral<uint64_t>();
  record.group = in.ConsumeIntegralInRange<pid_t>(2, INT32_MAX);
  record.boot_id = fuzz_boot_id(in);
  record.found.resize(in.ConsumeIntegralInRange<size_t>(0, norv::FOUND_PROCESSES_MAX));
  std::string found_lines;
  for (norv::FoundProcess& found : record.found) {
    found.pid = in.ConsumeIntegralInRange<pid_t>(2, INT32_MAX);
    found.start_time = in.ConsumeIntegral<uint64_t>();
    found.group = in.ConsumeIntegralInRange<pid_t>(2, INT32_MAX);
    found.program = {in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint64_t>()};
    found_lines += "found " + std::to_string(found.pid) + " " + std::to_string(found.start_time) +
                   " " + std::to_string(found.group) + " " + std::to_string(found.program.device) +
                   " " + std::to_string(found.program.inode) + "\n";
  }
  const std::string text = norv::process_record_text(record);
  FUZZ_CHECK(text == "pid " + std::to_string(record.pid) + "\nstart " +
                         std::to_string(record.start_time) + "\ngroup " +
                         std::to_string(record.group) + "\nboot " + record.boot_id + "\n" +
                         found_lines);
  std::optional<norv::ProcessRecord> read = norv::parse_process_record(text);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->pid == record.pid);
  FUZZ_CHECK(read->start_time == record.start_time);
  FUZZ_CHECK(read->group == record.group);
  FUZZ_CHECK(read->boot_id == record.boot_id);
  FUZZ_CHECK(read->found == record.found);

  norv::LeftoverFacts facts;
  facts.boot_id = in.ConsumeBool() ? record.boot_id : fuzz_boot_id(in);
  if (in.ConsumeBool()) facts.process = fuzz_stat(in, record);
  const char* programs[] = {"/bin/bun", "/bin/bun (deleted)", "/bin/sleep", ""};
  facts.program = programs[in.ConsumeIntegralInRange<size_t>(0, 3)];
  facts.our_program = programs[in.ConsumeIntegralInRange<size_t>(0, 3)];
  const char* leaders[] = {norv::GUARD_NAME, "bun", "sh"};
  if (in.ConsumeBool()) facts.group_leader = leaders[in.ConsumeIntegralInRange<size_t>(0, 2)];
  facts.group.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (norv::ProcessStat& process : facts.group) process = fuzz_stat(in, record);

  const norv::LeftoverVerdict verdict = norv::judge_leftover(record, facts);
  if (verdict.end_process || verdict.end_group) FUZZ_CHECK(facts.boot_id == record.boot_id);
  if (verdict.end_process) {
    FUZZ_CHECK(facts.process && facts.process->pid == record.pid &&
               facts.process->start_time == record.start_time);
    FUZZ_CHECK(!facts.our_program.empty() && (facts.program == facts.our_program ||
                                              facts.program == facts.our_program + " (deleted)"));
  }
  if (verdict.end_group && facts.group_leader) {
    FUZZ_CHECK(verdict.end_process);
    FUZZ_CHECK(*facts.group_leader == norv::GUARD_NAME || record.group == record.pid);
  }

  // A process found below the guard, judged on facts of its own.
  norv::FoundProcess found{record.pid, record.start_time, record.group, {7, 8}};
  if (!record.found.empty() && in.ConsumeBool()) found = record.found.front();
  if (in.ConsumeBool()) facts.program_file = in.ConsumeBool() ? found.program : norv::FileId{7, 9};
  const norv::LeftoverVerdict found_verdict =
      norv::judge_found_leftover(found, record.boot_id, facts);
  if (found_verdict.end_process || found_verdict.end_group)
    FUZZ_CHECK(facts.boot_id == record.boot_id);
  if (found_verdict.end_process) {
    FUZZ_CHECK(facts.process && facts.process->pid == found.pid &&
               facts.process->start_time == found.start_time);
    FUZZ_CHECK(facts.program_file == found.program);
  }
  if (found_verdict.end_group && facts.group_leader) {
    FUZZ_CHECK(found_verdict.end_process);
    FUZZ_CHECK(*facts.group_leader == norv::GUARD_NAME || found.group == found.pid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  from_text(fuzz_text(data, size));
  FuzzedDataProvider recipe(data, size);
  from_recipe(recipe);
  return 0;
}
