// The record of a child that may outlive a killed client, and the rules that decide what a
// later start ends: first as pure rules, then on real processes that the test starts.
#include "base/process_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "killed_at_scope_end.h"
#include "process_alive.h"
#include "scoped_env.h"
#include "shell_job.h"
#include "test_paths.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ended_within;
using testing::process_alive;
using testing::ShellJob;

// Two distinct boot ids, so a record and the facts found now can disagree on the boot.
constexpr const char* A_BOOT = "0f3c2a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* ANOTHER_BOOT = "9a8b7c6d-5e4f-4a3b-2c1d-0e9f8a7b6c5d";

// The text form has one line each for pid, start, group and boot. One found line follows per found
// process, holding its pid, start time, group and the two numbers of its FileId. Every line ends
// in a newline.
TEST(ProcessRecordText, RoundTripAndOtherForms) {
  const ProcessRecord record{4242, 987654, 4240, A_BOOT, {}};
  EXPECT_EQ(process_record_text(record),
            std::string("pid 4242\nstart 987654\ngroup 4240\nboot ") + A_BOOT + "\n");
  EXPECT_EQ(parse_process_record(process_record_text(record)), record);
  // With the processes found below its guard.
  const ProcessRecord with_found{
      4242, 987654, 4240, A_BOOT, {{4250, 987700, 4250, {2049, 77}}, {4251, 987701, 4240, {8, 9}}}};
  EXPECT_EQ(process_record_text(with_found),
            std::string("pid 4242\nstart 987654\ngroup 4240\nboot ") + A_BOOT +
                "\nfound 4250 987700 4250 2049 77\n"
                "found 4251 987701 4240 8 9\n");
  EXPECT_EQ(parse_process_record(process_record_text(with_found)), with_found);
  // FOUND_PROCESSES_MAX found lines still round-trip; one more (too_many) must be refused.
  ProcessRecord most = record;
  most.found.assign(FOUND_PROCESSES_MAX, {4250, 987700, 4250, {2049, 77}});
  EXPECT_EQ(parse_process_record(process_record_text(most)), most);
  const std::string boot = std::string("boot ") + A_BOOT + "\n";
  const std::string head = "pid 4242\nstart 987654\ngroup 4240\n" + boot;
  ProcessRecord too_many = most;
  too_many.found.push_back(most.found.front());
  // Each text breaks one rule. The rules: not empty; not the older two-number form; a boot line
  // present; a final newline; no extra line; no pid or group 1; no signs, stray characters or
  // doubled spaces in numbers; lines in order; a boot that is not empty, upper-case or split; five
  // numbers per found line, with no trailing space and no missing newline; at most
  // FOUND_PROCESSES_MAX found lines.
  const std::vector<std::string> bad_texts = {
      std::string(),
      std::string("4242 987654\n"),  // the older form: nothing tells the boot
      "pid 4242\nstart 987654\ngroup 4240\n",
      "pid 4242\nstart 987654\ngroup 4240\nboot " + std::string(A_BOOT),
      "pid 4242\nstart 987654\ngroup 4240\n" + boot + "more\n",
      "pid 1\nstart 987654\ngroup 4240\n" + boot,
      "pid 4242\nstart 987654\ngroup 1\n" + boot,
      "pid -3\nstart 987654\ngroup 4240\n" + boot,
      "pid 4242x\nstart 987654\ngroup 4240\n" + boot,
      "pid  4242\nstart 987654\ngroup 4240\n" + boot,
      "start 987654\npid 4242\ngroup 4240\n" + boot,
      "pid 4242\nstart 987654\ngroup 4240\nboot \n",
      "pid 4242\nstart 987654\ngroup 4240\nboot 0F3C\n",
      "pid 4242\nstart 987654\ngroup 4240\nboot 0f3c 2a1e\n",
      head + "found 4250 987700 4250 2049\n",
      head + "found 4250 987700 4250 2049 77 5\n",
      head + "found 4250 987700 4250 2049 77",
      head + "found 4250  987700 4250 2049 77\n",
      head + "found 4250 987700 4250 2049 77 \n",
      head + "found 1 987700 4250 2049 77\n",
      head + "found 4250 987700 1 2049 77\n",
      head + "found -4250 987700 4250 2049 77\n",
      head + "found 4250 987700 4250 2049 x77\n",
      head + "found 4250 987700 4250 2049 77\nmore\n",
      "found 4250 987700 4250 2049 77\n" + head,
      process_record_text(too_many),
  };
  for (const std::string& bad : bad_texts) EXPECT_FALSE(parse_process_record(bad)) << bad;
}

TEST(ProcessRecordText, TheLiveProcess) {
  // The record of this test's own process: a start time, its process group and the boot id as read
  // now.
  auto mine = process_record_of(getpid());
  ASSERT_TRUE(mine);
  EXPECT_GT(mine->start_time, 0u);
  EXPECT_EQ(mine->group, getpgrp());
  EXPECT_EQ(mine->boot_id.size(), 36u);
  EXPECT_EQ(mine->boot_id, current_boot_id());
  // 999999999 is above the highest pid Linux hands out, so no record is made.
  EXPECT_FALSE(process_record_of(999999999));
}

TEST(LeftoverRules, Table) {
  const std::string bun = "/opt/bun/bin/bun";
  // The baseline: pid 500, started at 1000, in its guard's group 490. later and earlier are other
  // members of group 490, started after and before it.
  const ProcessRecord guarded{500, 1000, 490, A_BOOT, {}};
  const ProcessStat running{500, 'S', 490, 490, 1000};
  const ProcessStat later{510, 'S', 1, 490, 1500};
  const ProcessStat earlier{505, 'S', 1, 490, 900};
  struct Case {
    const char* name;
    std::function<void(ProcessRecord&, LeftoverFacts&)> change;
    LeftoverVerdict want;
  };
  // Verdicts are {end_process, end_group}, and {} ends nothing. Both boot ids must be known and
  // equal. A live process must also have the recorded start time, run our program, and have our
  // program equal the one this start runs. A group led by another job, or one the process left, is
  // spared. Once the process is gone, the rest of its group is ended only with no leader and every
  // member started after the record.
  const Case cases[] = {
      {"all match, in its guard's group", [](auto&, auto&) {}, {true, true}},
      {"all match, leading its own group",
       [&](ProcessRecord& r, LeftoverFacts& f) {
         // Leading its own group: the record's group and the process's pgrp are both 500, and the
         // leader is the process itself.
         r.group = 500;
         f.process->pgrp = 500;
         f.group_leader = "bun";
         f.group = {*f.process};
       },
       {true, true}},
      {"another boot", [](auto&, LeftoverFacts& f) { f.boot_id = ANOTHER_BOOT; }, {}},
      {"no boot known now", [](auto&, LeftoverFacts& f) { f.boot_id.clear(); }, {}},
      {"no boot in the record", [](ProcessRecord& r, auto&) { r.boot_id.clear(); }, {}},
      {"its pid now names a later process",
       [](auto&, LeftoverFacts& f) { f.process->start_time = 2000; },
       {}},
      {"another program at its pid",
       [](auto&, LeftoverFacts& f) { f.program = "/usr/bin/sleep"; },
       {}},
      {"our program replaced since (an update)",
       [&](auto&, LeftoverFacts& f) { f.program = bun + " (deleted)"; },
       {true, true}},
      {"the program this start runs is another",
       [](auto&, LeftoverFacts& f) { f.our_program = "/usr/local/bin/bun"; },
       {}},
      {"no program known", [](auto&, LeftoverFacts& f) { f.program = f.our_program = ""; }, {}},
      {"its group is another job's",
       [](auto&, LeftoverFacts& f) { f.group_leader = "sh"; },
       {true, false}},
      {"it left the recorded group",
       [](auto&, LeftoverFacts& f) { f.process->pgrp = 777; },
       {true, false}},
      {"gone with its guard: the rest of its group",
       [&](auto&, LeftoverFacts& f) {
         // Gone with its guard: no process and no leader, with only later (1500 > 1000) left in
         // the group, so only the group is ended.
         f.process.reset();
         f.group_leader.reset();
         f.group = {later};
       },
       {false, true}},
      {"gone with its guard, a pid used again",
       [&](auto&, LeftoverFacts& f) {
         // A start time of 3000 means pid 500 now belongs to a later process, which is spared; the
         // process counts as gone, so the group alone is ended.
         f.process->start_time = 3000;
         f.group_leader.reset();
         f.group = {later};
       },
       {false, true}},
      {"gone, a process of the group older than it",
       [&](auto&, LeftoverFacts& f) {
         // earlier started at 900, before the recorded 1000, so the group may hold something not
         // ours, and nothing is ended.
         f.process.reset();
         f.group_leader.reset();
         f.group = {later, earlier};
       },
       {}},
      {"gone, its group still led by a live guard",
       [&](auto&, LeftoverFacts& f) {
         // The leader stays GUARD_NAME from the baseline, a live guard, so nothing is ended.
         f.process.reset();
         f.group = {later};
       },
       {}},
      {"gone, its group led by another job",
       [&](auto&, LeftoverFacts& f) {
         f.process.reset();
         f.group_leader = "sh";
         f.group = {later};
       },
       {}},
      {"gone, nothing left of its group",
       [&](auto&, LeftoverFacts& f) {
         // With no member left, there is no group to end.
         f.process.reset();
         f.group_leader.reset();
         f.group.clear();
       },
       {}},
      {"gone, another boot",
       [&](auto&, LeftoverFacts& f) {
         // Even with the rest of the group all later, another boot ends nothing.
         f.boot_id = ANOTHER_BOOT;
         f.process.reset();
         f.group_leader.reset();
         f.group = {later};
       },
       {}},
  };
  for (const Case& c : cases) {
    ProcessRecord record = guarded;
    // Baseline facts: this boot; the process as recorded; bun as both its program and ours; a
    // leader named GUARD_NAME; the process and later in the group; and no file.
    LeftoverFacts facts{A_BOOT,           running,     bun, bun, std::string(GUARD_NAME),
                        {running, later}, std::nullopt};
    // Each case starts from the matching baseline, so it differs only in what its change alters.
    c.change(record, facts);
    LeftoverVerdict got = judge_leftover(record, facts);
    EXPECT_EQ(got.end_process, c.want.end_process) << c.name;
    EXPECT_EQ(got.end_group, c.want.end_group) << c.name;
  }
}

// A Bun found below the guard, started by a shim (the child): judged by the file it ran
// when it was found, not by the program this start runs (the shim).
TEST(LeftoverRules, FoundProcesses) {
  // forked stays in its guard's group 490, and set_apart leads group 530. The _now stats show each
  // live at its recorded start time, each has a child started at 1300, and older started at 900,
  // before forked's 1100.
  const FileId bun_file{2049, 77};
  const FoundProcess forked{520, 1100, 490, bun_file};     // in its guard's group
  const FoundProcess set_apart{530, 1200, 530, bun_file};  // called setsid
  const ProcessStat forked_now{520, 'S', 1, 490, 1100};
  const ProcessStat apart_now{530, 'S', 1, 530, 1200};
  const ProcessStat forked_child{540, 'S', 520, 490, 1300};
  const ProcessStat apart_child{541, 'S', 530, 530, 1300};
  const ProcessStat older{505, 'S', 1, 490, 900};
  struct Case {
    const char* name;
    FoundProcess found;
    LeftoverFacts facts;
    LeftoverVerdict want;
  };
  // What /proc says: the process, the program of the shim that this start runs (never
  // compared for a found process), its group's leader and members, its file.
  auto facts = [&](std::optional<ProcessStat> process, std::optional<std::string> leader,
                   std::vector<ProcessStat> group, std::optional<FileId> file) {
    return LeftoverFacts{A_BOOT,           process, "/opt/bun/bin/bun", "/opt/manager/shim", leader,
                         std::move(group), file};
  };
  // A found process is judged by its start time and FileId, never by our_program. It is ended when
  // both match, and its group too unless a member is older or the group is led by another job.
  // Once it is gone, the rest of a group it led is ended when everything left came later.
  const Case cases[] = {
      {"forked, its guard killed: it and its group",
       forked,
       facts(forked_now, std::nullopt, {forked_now, forked_child}, bun_file),
       {true, true}},
      {"forked, its guard still there: it and its group",
       forked,
       facts(forked_now, GUARD_NAME, {forked_now, forked_child}, bun_file),
       {true, true}},
      {"forked, a process of the group older than it: it alone",
       forked,
       facts(forked_now, std::nullopt, {older, forked_now}, bun_file),
       {true, false}},
      {"forked, its group led by another job: it alone",
       forked,
       facts(forked_now, "sh", {forked_now}, bun_file),
       {true, false}},
      {"set apart: it and the group it leads",
       set_apart,
       facts(apart_now, "bun", {apart_now, apart_child}, bun_file),
       {true, true}},
      {"another file at its pid",
       set_apart,
       facts(apart_now, "bun", {apart_now}, FileId{2049, 78}),
       {}},
      {"no file known", set_apart, facts(apart_now, "bun", {apart_now}, std::nullopt), {}},
      {"its pid now names a later process",
       set_apart,
       facts(ProcessStat{530, 'S', 1, 530, 5000}, "bun", {{530, 'S', 1, 530, 5000}}, bun_file),
       {}},
      {"gone, what is left of the group it led came later",
       set_apart,
       facts(std::nullopt, std::nullopt, {apart_child}, std::nullopt),
       {false, true}},
      {"gone, nothing left", set_apart, facts(std::nullopt, std::nullopt, {}, std::nullopt), {}},
  };
  for (const Case& c : cases) {
    LeftoverVerdict got = judge_found_leftover(c.found, A_BOOT, c.facts);
    EXPECT_EQ(got.end_process, c.want.end_process) << c.name;
    EXPECT_EQ(got.end_group, c.want.end_group) << c.name;
    // In every case the same facts under another boot end nothing.
    LeftoverFacts other_boot = c.facts;
    other_boot.boot_id = ANOTHER_BOOT;
    EXPECT_EQ(judge_found_leftover(c.found, A_BOOT, other_boot), LeftoverVerdict{}) << c.name;
  }
}

// Records of real processes: `sleep`s this test starts in jobs of their own.
class LeftoverRecord : public ::testing::Test {
 protected:
  // Canonical, because /proc/<pid>/exe gives the resolved path and /bin may be a link.
  const fs::path sleep_program = fs::canonical("/bin/sleep");
  // A program that the test's sleeps never run, used to stand for a program that does not match.
  const fs::path bun = fs::path(testing::source_dir()) / ".tools" / "bin" / "bun";
  TempDir temp;
  const fs::path file = temp.path() / "child.pid";

  // Waits (bounded) until `pid` runs `program`: a shell's child has exec'd.
  static bool runs(pid_t pid, const fs::path& program) {
    // 400 tries 5 ms apart, about 2 s in all. A failed read_symlink gives an empty path, which
    // never equals program.
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void write(const ProcessRecord& record) {
    // Written atomically with mode 0600, so the file holds either the whole record or nothing.
    ASSERT_TRUE(write_file_atomically(file, process_record_text(record), 0600).ok());
  }
  bool end(const fs::path& our_program) {
    // The result is true in the cases that end something, as the tests below expect.
    return end_recorded_process(file, our_program, "test", "the leftover", 2s);
  }
};

TEST_F(LeftoverRecord, OnlyWhatIsProvablyOursIsEnded) {
  struct Case {
    const char* name;
    std::function<void(ProcessRecord&)> change;
    bool another_program;
    bool ended;
    bool older_form = false;  // "{pid} {start time}\n", as older clients wrote it
  };
  const Case cases[] = {
      {"all match", [](ProcessRecord&) {}, false, true},
      {"another boot", [](ProcessRecord& r) { r.boot_id = ANOTHER_BOOT; }, false, false},
      {"another start time", [](ProcessRecord& r) { ++r.start_time; }, false, false},
      // A record planted to name an unrelated process of the user.
      {"not the program we run", [](ProcessRecord&) {}, true, false},
      {"the older form", [](ProcessRecord&) {}, false, false, true},
  };
  for (const Case& c : cases) {
    // exec turns the shell's pid into sleep, keeping its pid and start time.
    ShellJob job("exec sleep 60");
    // Waiting for the exec; before it, the record would name the shell's program.
    ASSERT_TRUE(runs(job.pid(), sleep_program)) << c.name;
    auto record = process_record_of(job.pid());
    ASSERT_TRUE(record) << c.name;
    c.change(*record);
    // The older form carries no group or boot, and it is never acted on.
    if (c.older_form) {
      ASSERT_TRUE(write_file_atomically(
                      file,
                      std::to_string(record->pid) + " " + std::to_string(record->start_time) + "\n",
                      0600)
                      .ok());
    } else {
      write(*record);
    }
    // In the planted case the sleep is recorded faithfully, but this start's program is bun, so it
    // must be spared.
    EXPECT_EQ(end(c.another_program ? bun : sleep_program), c.ended) << c.name;
    // Ended means gone within 2 s; spared means still alive after 200 ms.
    if (c.ended)
      EXPECT_TRUE(ended_within(job.pid(), 2s)) << c.name;
    else
      EXPECT_FALSE(ended_within(job.pid(), 200ms)) << c.name;
    // Whatever the verdict, the record file is removed; the message prints only if it is still
    // there.
    EXPECT_FALSE(fs::exists(file)) << c.name << ": the record stays";
  }
}

TEST_F(LeftoverRecord, AGroupOfAnotherJobSurvives) {
  // The shell leads the job's group and prints the background sleep's pid; read x keeps the shell
  // alive.
  ShellJob job("sleep 60 & echo $!; read x");  // the shell leads the group
  const pid_t recorded = job.read_pid();
  ASSERT_GT(recorded, 0);
  ASSERT_TRUE(runs(recorded, sleep_program));
  ASSERT_TRUE(write_process_record(file, recorded).ok());
  // The recorded sleep is in the shell's group, so that group is another job's.
  EXPECT_EQ(process_record_of(recorded)->group, job.pid());
  EXPECT_TRUE(end(sleep_program));
  EXPECT_TRUE(ended_within(recorded, 2s)) << "the recorded process";
  // Only the recorded sleep ends, as {true, false} in the table has it.
  EXPECT_FALSE(ended_within(job.pid(), 200ms)) << "the leader of another job's group";
}

TEST_F(LeftoverRecord, AGroupItLeadsGoesWithIt) {
  // The shell execs into sleep 61 and so leads the group that sleep 60 runs in; the recorded
  // process is that leader.
  ShellJob job("sleep 60 & echo $!; exec sleep 61");
  const pid_t member = job.read_pid();
  ASSERT_GT(member, 0);
  ASSERT_TRUE(runs(job.pid(), sleep_program));
  ASSERT_TRUE(write_process_record(file, job.pid()).ok());
  EXPECT_TRUE(end(sleep_program));
  EXPECT_TRUE(ended_within(job.pid(), 2s)) << "the recorded process";
  EXPECT_TRUE(ended_within(member, 2s)) << "a process of its group";
}

// What a client and its guards killed together leave: the recorded process has gone, and
// its group has no leader any more.
TEST_F(LeftoverRecord, TheRestOfAGroupWithoutItsLeaderIsEndedWhenItCameLater) {
  for (bool came_later : {true, false}) {
    const char* name = came_later ? "came later" : "came earlier";
    ShellJob job("sleep 60 & echo $!; read x");
    const pid_t member = job.read_pid();
    ASSERT_GT(member, 0) << name;
    auto record = process_record_of(job.pid());
    auto member_stat = running_process(member);
    ASSERT_TRUE(record && member_stat) << name;
    // When it came earlier, the record's start is set one past the member's, so the member looks
    // older than the recorded process.
    if (!came_later) record->start_time = member_stat->start_time + 1;
    write(*record);
    // Closing input ends read x, so the shell exits and is reaped, leaving member in a group with
    // no leader.
    job.close_input();
    ASSERT_TRUE(job.reap()) << name;  // the leader has gone
    // end is true only when the member is ended.
    EXPECT_EQ(end(sleep_program), came_later) << name;
    if (came_later)
      EXPECT_TRUE(ended_within(member, 2s)) << name;
    else
      EXPECT_FALSE(ended_within(member, 200ms)) << name;
  }
}

TEST_F(LeftoverRecord, AChildOfOursIsEndedWithItsGroupButNotItsGuard) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 60 & echo $!; exec sleep 61"};
  spec.out = ChildOutput::pipe;
  auto child = ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(runs(child->pid(), sleep_program));
  auto stat = running_process(child->pid());
  ASSERT_TRUE(stat);
  // The child's process group is taken as its guard's pid.
  const pid_t guard = stat->pgrp;
  ASSERT_TRUE(write_process_record(file, child->pid()).ok());
  EXPECT_TRUE(end(sleep_program));
  EXPECT_TRUE(ended_within(child->pid(), 2s)) << "the recorded process";
  // The recorded child and its group are ended, but the guard that leads the group is not.
  EXPECT_TRUE(process_alive(guard)) << "its guard, which ends what it adopted";
  auto status = child->wait_for(5s);
  ASSERT_TRUE(status);
  // The child's exit status shows it was ended with SIGKILL.
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
}

// A shim (the child) that starts what runs in a group of its own (setsid): killed with
// its guard, the shim is gone and nothing of the child's group is left, but what it
// started runs on. It is ended by what the record found below the guard, while it runs the
// file it ran then; the program this start runs (the shim) is not what it runs.
TEST_F(LeftoverRecord, WhatAShimStartedApartIsEndedWhileItRunsTheFileItRan) {
  for (bool same_file : {true, false}) {
    const char* name = same_file ? "the file it ran" : "another file";
    testing::KilledAtScopeEnd left;
    ChildSpec spec;
    spec.program = "/bin/sh";
    // The outer shell is the shim. setsid starts a shell in a group of its own; that shell
    // backgrounds sleep 62 and execs into sleep 61, while the outer shell waits.
    spec.args = {"-c", "setsid /bin/sh -c 'sleep 62 & exec sleep 61' & wait"};
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    const pid_t guard = child->guard_pid();
    std::vector<pid_t> apart, member;
    // Polls up to 400 × 5 ms until both sleeps are found below the guard by their arguments.
    for (int i = 0; i < 400 && (apart.empty() || member.empty()); ++i) {
      apart = processes_running(guard, {"61"});
      member = processes_running(guard, {"62"});
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(apart.size(), 1u) << name;
    ASSERT_EQ(member.size(), 1u) << name;
    // Registered so both are killed when left goes out of scope, whatever the outcome of this
    // pass.
    left.add(apart[0]);
    left.add(member[0]);
    ASSERT_TRUE(runs(apart[0], sleep_program)) << name;
    // Passing apart records it as a found process, with its group and the FileId of the file it
    // runs.
    auto record = process_record_of(child->pid(), apart);
    ASSERT_TRUE(record) << name;
    ASSERT_EQ(record->found.size(), 1u) << name;
    EXPECT_EQ(record->found[0].group, apart[0]) << name << ": it leads a group of its own";
    // Another inode makes the recorded file differ from the one apart runs now.
    if (!same_file) ++record->found[0].program.inode;
    write(*record);

    // Killing the guard stands for a client and its guards killed together.
    ASSERT_EQ(::kill(guard, SIGKILL), 0) << name;
    ASSERT_TRUE(ended_within(child->pid(), 2s)) << name << ": the shim dies with its guard";
    ASSERT_TRUE(process_alive(apart[0])) << name << ": nothing left to end: the test shows nothing";
    // our_program is the shim, which apart doesn't run; apart is ended through its found entry,
    // and only when the file matches.
    EXPECT_EQ(end("/opt/manager/shim"), same_file) << name;
    if (same_file) {
      EXPECT_TRUE(ended_within(apart[0], 2s)) << name << ": what the shim started";
      EXPECT_TRUE(ended_within(member[0], 2s)) << name << ": the group it leads";
    } else {
      EXPECT_FALSE(ended_within(apart[0], 200ms)) << name;
      // 0 ms is enough: the 200 ms wait just before has already given member time to end.
      EXPECT_FALSE(ended_within(member[0], 0ms)) << name;
    }
  }
}

}  // namespace
}  // namespace norv
