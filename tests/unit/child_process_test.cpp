#include "base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/line_reader.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

ChildSpec shell(const std::string& script) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.out = ChildOutput::pipe;
  spec.err = ChildOutput::pipe;
  return spec;
}

TEST(ChildProcess, RunsToTheEndWithItsOutputEnvironmentAndFolder) {
  ChildSpec spec = shell("echo out; echo err >&2; echo \"$NORV_T1 $NORV_T2\"; pwd; exit 3");
  spec.env = {{"NORV_T1", "one"}, {"NORV_T2", "two"}};
  spec.working_dir = "/tmp";
  auto done = run_to_end(spec, 10s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "out\none two\n/tmp\n");
  EXPECT_EQ(done->err, "err\n");
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->status.code(), 3);
  EXPECT_EQ(done->status.text(), "exit status: 3");
}

TEST(ChildProcess, ReplacesAnInheritedVariable) {
  setenv("NORV_T_REPLACED", "old", 1);
  ChildSpec spec = shell("printf %s \"$NORV_T_REPLACED\"; env | grep -c '^NORV_T_REPLACED='");
  spec.env = {{"NORV_T_REPLACED", "new"}};
  auto done = run_to_end(spec, 10s);
  unsetenv("NORV_T_REPLACED");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->out, "new1\n");
}

TEST(ChildProcess, StandardInputIsTheNullDeviceAndDescriptorsAreNotInherited) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // not close-on-exec on purpose
  auto done = run_to_end(shell("cat; ls /proc/self/fd | sort -n | tr '\\n' ' '"), 10s);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(done);
  // 0, 1, 2 and the descriptor ls uses to read the folder.
  EXPECT_EQ(done->out, "0 1 2 3 ");
}

TEST(ChildProcess, AMissingProgramIsTheSystemsText) {
  ChildSpec spec;
  spec.program = "/nonexistent/program";
  auto started = ChildProcess::spawn(spec);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, AMissingWorkingFolderFailsToStart) {
  ChildSpec spec = shell("true");
  spec.working_dir = "/nonexistent/folder";
  auto started = ChildProcess::spawn(spec);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, TheTimeLimitKillsAndSaysSo) {
  auto started = std::chrono::steady_clock::now();
  auto done = run_to_end(shell("exec sleep 30"), 200ms);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(ChildProcess, TryWaitNeverWaitsAndReportsTheExitOnce) {
  auto child = ChildProcess::spawn(shell("sleep 0.2"));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->try_wait());
  std::optional<ExitStatus> status;
  for (int i = 0; i < 500 && !status; ++i) {
    status = child->try_wait();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_FALSE(child->try_wait());
}

TEST(ChildProcess, DroppingTheHandleKillsTheProcess) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;  // reaped by the handle's reaper
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ExitStatusText, SignalsAndCoreDumps) {
  EXPECT_EQ(ExitStatus{0}.text(), "exit status: 0");
  EXPECT_EQ(ExitStatus{SIGTERM}.text(), "signal: 15 (SIGTERM)");
  EXPECT_EQ(ExitStatus{SIGABRT | 0x80}.text(), "signal: 6 (SIGABRT) (core dumped)");
}

std::vector<std::string> split(std::initializer_list<std::string_view> blocks, bool* stopped) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  *stopped = false;
  for (std::string_view block : blocks)
    if (!splitter.feed(block, sink)) {
      *stopped = true;
      return lines;
    }
  if (!splitter.finish(sink)) *stopped = true;
  return lines;
}

TEST(LineSplitter, Table) {
  struct Case {
    std::initializer_list<std::string_view> blocks;
    std::vector<std::string> lines;
    bool stopped;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}, false},
      {{"a\r\nb"}, {"a", "b"}, false},
      {{"lo", "ng li", "ne\nx"}, {"long line", "x"}, false},
      {{"last\r"}, {"last\r"}, false},  // the last piece stays unchanged
      {{"\n\n"}, {"", ""}, false},
      {{"ok\nbad\xff\nnever\n"}, {"ok"}, true},
      {{"\xc3", "\xa9\n"}, {"\xc3\xa9"}, false},  // a character split across blocks
  };
  for (const Case& c : cases) {
    bool stopped;
    EXPECT_EQ(split(c.blocks, &stopped), c.lines);
    EXPECT_EQ(stopped, c.stopped);
  }
}

TEST(ReadLines, ReadsAPipeToItsEnd) {
  auto child = ChildProcess::spawn(shell("i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done"));
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  read_lines(child->take_stdout(), [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines.front(), "line0");
  EXPECT_EQ(lines.back(), "line2999");
}

}  // namespace
}  // namespace norv
