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

constexpr const char* A_BOOT = "0f3c2a1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* ANOTHER_BOOT = "9a8b7c6d-5e4f-4a3b-2c1d-0e9f8a7b6c5d";

TEST(ProcessRecordText, RoundTripAndOtherForms) {
  const ProcessRecord record{4242, 987654, 4240, A_BOOT};
  EXPECT_EQ(process_record_text(record),
            std::string("pid 4242\nstart 987654\ngroup 4240\nboot ") + A_BOOT + "\n");
  EXPECT_EQ(parse_process_record(process_record_text(record)), record);
  const std::string boot = std::string("boot ") + A_BOOT + "\n";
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
  };
  for (const std::string& bad : bad_texts) EXPECT_FALSE(parse_process_record(bad)) << bad;
}

TEST(ProcessRecordText, TheLiveProcess) {
  auto mine = process_record_of(getpid());
  ASSERT_TRUE(mine);
  EXPECT_GT(mine->start_time, 0u);
  EXPECT_EQ(mine->group, getpgrp());
  EXPECT_EQ(mine->boot_id.size(), 36u);
  EXPECT_EQ(mine->boot_id, current_boot_id());
  EXPECT_FALSE(process_record_of(999999999));
}

TEST(LeftoverRules, Table) {
  const std::string bun = "/opt/bun/bin/bun";
  const ProcessRecord guarded{500, 1000, 490, A_BOOT};
  const ProcessStat running{500, 'S', 490, 490, 1000};
  const ProcessStat later{510, 'S', 1, 490, 1500};
  const ProcessStat earlier{505, 'S', 1, 490, 900};
  struct Case {
    const char* name;
    std::function<void(ProcessRecord&, LeftoverFacts&)> change;
    LeftoverVerdict want;
  };
  const Case cases[] = {
      {"all match, in its guard's group", [](auto&, auto&) {}, {true, true}},
      {"all match, leading its own group",
       [&](ProcessRecord& r, LeftoverFacts& f) {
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
         f.process.reset();
         f.group_leader.reset();
         f.group = {later};
       },
       {false, true}},
      {"gone with its guard, a pid used again",
       [&](auto&, LeftoverFacts& f) {
         f.process->start_time = 3000;
         f.group_leader.reset();
         f.group = {later};
       },
       {false, true}},
      {"gone, a process of the group older than it",
       [&](auto&, LeftoverFacts& f) {
         f.process.reset();
         f.group_leader.reset();
         f.group = {later, earlier};
       },
       {}},
      {"gone, its group still led by a live guard",
       [&](auto&, LeftoverFacts& f) {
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
         f.process.reset();
         f.group_leader.reset();
         f.group.clear();
       },
       {}},
      {"gone, another boot",
       [&](auto&, LeftoverFacts& f) {
         f.boot_id = ANOTHER_BOOT;
         f.process.reset();
         f.group_leader.reset();
         f.group = {later};
       },
       {}},
  };
  for (const Case& c : cases) {
    ProcessRecord record = guarded;
    LeftoverFacts facts{A_BOOT, running, bun, bun, std::string(GUARD_NAME), {running, later}};
    c.change(record, facts);
    LeftoverVerdict got = judge_leftover(record, facts);
    EXPECT_EQ(got.end_process, c.want.end_process) << c.name;
    EXPECT_EQ(got.end_group, c.want.end_group) << c.name;
  }
}

// Records of real processes: `sleep`s this test starts in jobs of their own.
class LeftoverRecord : public ::testing::Test {
 protected:
  const fs::path sleep_program = fs::canonical("/bin/sleep");
  const fs::path bun = fs::path(testing::source_dir()) / ".tools" / "bin" / "bun";
  TempDir temp;
  const fs::path file = temp.path() / "child.pid";

  // Waits (bounded) until `pid` runs `program`: a shell's child has exec'd.
  static bool runs(pid_t pid, const fs::path& program) {
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void write(const ProcessRecord& record) {
    ASSERT_TRUE(write_file_atomically(file, process_record_text(record), 0600).ok());
  }
  bool end(const fs::path& our_program) {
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
    ShellJob job("exec sleep 60");
    ASSERT_TRUE(runs(job.pid(), sleep_program)) << c.name;
    auto record = process_record_of(job.pid());
    ASSERT_TRUE(record) << c.name;
    c.change(*record);
    if (c.older_form) {
      ASSERT_TRUE(write_file_atomically(
                      file,
                      std::to_string(record->pid) + " " + std::to_string(record->start_time) + "\n",
                      0600)
                      .ok());
    } else {
      write(*record);
    }
    EXPECT_EQ(end(c.another_program ? bun : sleep_program), c.ended) << c.name;
    if (c.ended)
      EXPECT_TRUE(ended_within(job.pid(), 2s)) << c.name;
    else
      EXPECT_FALSE(ended_within(job.pid(), 200ms)) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name << ": the record stays";
  }
}

TEST_F(LeftoverRecord, AGroupOfAnotherJobSurvives) {
  ShellJob job("sleep 60 & echo $!; read x");  // the shell leads the group
  const pid_t recorded = job.read_pid();
  ASSERT_GT(recorded, 0);
  ASSERT_TRUE(runs(recorded, sleep_program));
  ASSERT_TRUE(write_process_record(file, recorded).ok());
  EXPECT_EQ(process_record_of(recorded)->group, job.pid());
  EXPECT_TRUE(end(sleep_program));
  EXPECT_TRUE(ended_within(recorded, 2s)) << "the recorded process";
  EXPECT_FALSE(ended_within(job.pid(), 200ms)) << "the leader of another job's group";
}

TEST_F(LeftoverRecord, AGroupItLeadsGoesWithIt) {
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
    if (!came_later) record->start_time = member_stat->start_time + 1;
    write(*record);
    job.close_input();
    ASSERT_TRUE(job.reap()) << name;  // the leader has gone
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
  const pid_t guard = stat->pgrp;
  ASSERT_TRUE(write_process_record(file, child->pid()).ok());
  EXPECT_TRUE(end(sleep_program));
  EXPECT_TRUE(ended_within(child->pid(), 2s)) << "the recorded process";
  EXPECT_TRUE(process_alive(guard)) << "its guard, which ends what it adopted";
  auto status = child->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace norv
