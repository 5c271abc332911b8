#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/line_reader.h"
#include "base/process_stat.h"
#include "killed_at_scope_end.h"
#include "process_alive.h"
#include "scoped_env.h"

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

// A program runs under its own path, or under the name it is given (a version manager's
// shim picks the tool by it); the file executed is the program either way.
TEST(ChildProcess, RunsUnderTheNameItIsGiven) {
  ChildSpec spec = shell("printf '%s\\n' \"$0\"; readlink /proc/$$/exe");
  auto done = run_to_end(spec, 10s);
  ASSERT_TRUE(done) << done.error();
  const std::string executed = std::filesystem::canonical("/bin/sh").string() + "\n";
  EXPECT_EQ(done->out, "/bin/sh\n" + executed);
  spec.argv0 = "/home/me/.local/share/mise/shims/bun";
  done = run_to_end(spec, 10s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "/home/me/.local/share/mise/shims/bun\n" + executed);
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

// The first line the child writes on standard output, read with a time limit.
std::string first_line(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Gone, or a zombie waiting for whoever adopted it.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (!testing::process_alive(pid)) return true;
  }
  return false;
}

// A grandchild that ignores SIGTERM, and whose parent may already have ended.
constexpr const char* GRANDCHILD = "trap '' TERM; sleep 30 & echo $!";

TEST(ChildProcess, StoppingEndsWhatTheChildStartedToo) {
  for (bool parent_waits : {true, false}) {
    auto child =
        ChildProcess::spawn(shell(std::string(GRANDCHILD) + (parent_waits ? "; wait" : "")));
    ASSERT_TRUE(child) << child.error();
    int out = child->take_stdout();
    pid_t grandchild = std::stoi(first_line(out));
    close(out);
    if (parent_waits) {
      child->kill();
    } else {
      // The child has ended by itself; dropping its handle still ends what it left behind.
      for (int i = 0; i < 500 && !child->try_wait(); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(::kill(grandchild, 0) == 0);
      ChildProcess dropped = std::move(*child);
    }
    EXPECT_TRUE(gone_within(grandchild, 5s)) << "parent waits: " << parent_waits;
  }
}

TEST(ChildProcessDeathTest, AtExitEveryGroupEndsAndNoChildStartsAnyMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto child = ChildProcess::spawn(shell("exec sleep 30"));
        if (!child) _exit(2);
        end_all_children();
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i, std::this_thread::sleep_for(10ms))
          ended = child->try_wait().has_value();
        auto later = ChildProcess::spawn(shell("true"));
        _exit(ended && !later && later.error() == CLOSING_TEXT ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

using testing::KilledAtScopeEnd;

pid_t line_pid(int fd) {
  std::string line = first_line(fd);
  return line.empty() || line.find_first_not_of("0123456789") != std::string::npos
             ? 0
             : std::stoi(line);
}

// Whether `pid` has left its parent's group with setsid (waits for it at most 2 s): a shell
// prints the pid of a background job before the job has run.
bool has_left_its_group(pid_t pid) {
  for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(5ms)) {
    auto stat = running_process(pid);
    if (stat && stat->pgrp == pid) return true;
  }
  return false;
}

// A tree whose every process ignores SIGTERM: the child prints the pid of one process
// that left its group (setsid), then of one in its group.
constexpr const char* STUBBORN_TREE =
    "trap '' TERM; setsid sleep 60 & echo $!; sleep 60 & echo $!; wait";

TEST(ChildProcess, EndingAHandleEndsItsWholeTreeAtOnce) {
  for (const char* way : {"dropped", "killed"}) {
    KilledAtScopeEnd started;
    auto child = ChildProcess::spawn(shell(STUBBORN_TREE));
    ASSERT_TRUE(child) << child.error();
    started.add(child->pid());
    int out = child->take_stdout();
    const pid_t away = started.add(line_pid(out));
    const pid_t member = started.add(line_pid(out));
    close(out);
    ASSERT_GT(away, 0) << way;
    ASSERT_TRUE(has_left_its_group(away)) << way;
    ASSERT_GT(member, 0) << way;
    const pid_t pid = child->pid();
    if (std::string(way) == "dropped") {
      ChildProcess dropped = std::move(*child);
    } else {
      child->kill();
    }
    // Well within the guard's 2 s grace, which only a client's death is given.
    EXPECT_TRUE(testing::ended_within(pid, 500ms)) << way << ": the child";
    EXPECT_TRUE(testing::ended_within(member, 500ms)) << way << ": a process of its group";
    EXPECT_TRUE(testing::ended_within(away, 500ms)) << way << ": a process that left its group";
    if (std::string(way) == "killed") {
      auto status = child->wait_for(5s);
      ASSERT_TRUE(status) << way;
      EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
    }
  }
}

TEST(ChildProcessDeathTest, AtExitTheWholeTreeEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Its exit code: 0 when every process of the tree ended in time. All it started are
  // killed by pid before it exits, whatever the outcome.
  auto run = [] {
    KilledAtScopeEnd started;
    auto child = ChildProcess::spawn(shell(STUBBORN_TREE));
    if (!child) return 2;
    started.add(child->pid());
    int out = child->take_stdout();
    const pid_t away = started.add(line_pid(out));
    const pid_t member = started.add(line_pid(out));
    if (away <= 0 || member <= 0 || !has_left_its_group(away)) return 3;
    end_all_children();
    bool ended = true;
    for (pid_t pid : {child->pid(), away, member})
      ended = testing::ended_within(pid, 500ms) && ended;
    if (!ended) fprintf(stderr, "a process of the tree still runs\n");
    return ended ? 0 : 1;
  };
  EXPECT_EXIT(_exit(run()), ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcess, WaitForGivesTheEndWithinItsLimit) {
  auto child = ChildProcess::spawn(shell("exec sleep 30"));
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->wait_for(50ms));
  child->kill();
  auto status = child->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(child->wait_for(10ms));  // told once
  auto done = ChildProcess::spawn(shell("exit 4"));
  ASSERT_TRUE(done);
  auto exited = done->wait_for(5s);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code(), 4);
}

// A client of its own, for the tests that kill one: a fork of this test that starts `script`
// with the child's standard output on the test's pipe, then waits for its end; it dies with
// the test.
class ForkedClient {
 public:
  explicit ForkedClient(const std::string& script) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      dup2(out[1], STDOUT_FILENO);
      ChildSpec spec = shell(script);
      spec.out = ChildOutput::inherit;
      spec.err = ChildOutput::null;
      auto child = ChildProcess::spawn(spec);
      if (!child) _exit(2);
      for (;;) pause();
    }
    close(out[1]);
    out_ = out[0];
  }
  ForkedClient(const ForkedClient&) = delete;
  ForkedClient& operator=(const ForkedClient&) = delete;
  ~ForkedClient() {
    kill_now();
    close(out_);
  }
  pid_t pid() const { return pid_; }
  // The next pid the child printed.
  pid_t next_pid() { return line_pid(out_); }
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(GuardOfAKilledClient, EndsTheTreePolitelyThenForGood) {
  TempDir temp;
  const auto told = temp.path() / "told";
  KilledAtScopeEnd started;
  ForkedClient client("echo $$; trap 'echo > " + told.string() +
                      "; exit 0' TERM; setsid sleep 60 & echo $!; "
                      "(trap '' TERM; exec setsid sleep 61) & echo $!; wait");
  const pid_t child = started.add(client.next_pid());
  const pid_t away = started.add(client.next_pid());
  const pid_t stubborn = started.add(client.next_pid());
  ASSERT_TRUE(child > 0 && away > 0 && stubborn > 0);
  ASSERT_TRUE(has_left_its_group(away) && has_left_its_group(stubborn));
  client.kill_now();
  EXPECT_TRUE(testing::ended_within(child, 1s)) << "the child";
  EXPECT_TRUE(std::filesystem::exists(told)) << "the child was not asked to end first";
  EXPECT_TRUE(testing::ended_within(away, 1s)) << "a process that left its group";
  // One that ignores SIGTERM is killed at the end of the grace.
  EXPECT_TRUE(testing::ended_within(stubborn, 4s)) << "a process that ignores SIGTERM";
}

TEST(GuardOfAKilledClient, KilledWithItsGuardTheChildEndsToo) {
  KilledAtScopeEnd started;
  ForkedClient client("echo $$; sleep 60 & echo $!; wait");
  const pid_t child = started.add(client.next_pid());
  started.add(client.next_pid());  // a process of its group: it may outlive both
  ASSERT_GT(child, 0);
  auto stat = running_process(child);
  ASSERT_TRUE(stat);
  const pid_t guard = stat->ppid;
  EXPECT_EQ(read_whole_file("/proc/" + std::to_string(guard) + "/comm"),
            std::string(GUARD_NAME) + "\n");
  // As `pkill -9 norv` does: the client and every guard at once.
  ::kill(guard, SIGKILL);
  client.kill_now();
  EXPECT_TRUE(testing::ended_within(child, 1s)) << "the child outlived its guard";
}

TEST(ChildProcess, RunToEndKeepsTheStartAndTheEndOfALongStream) {
  auto done = run_to_end(shell("echo first >&2; head -c 50000000 /dev/zero | tr '\\0' x >&2; "
                               "printf '\\nlast\\n' >&2"),
                         60s);
  ASSERT_TRUE(done) << done.error();
  EXPECT_LE(done->err.size(), 2 * RUN_OUTPUT_KEPT + 100);
  EXPECT_EQ(done->err.rfind("first\nxx", 0), 0u);
  EXPECT_EQ(done->err.substr(done->err.size() - 8), "xx\nlast\n");
  EXPECT_NE(done->err.find(" bytes left out "), std::string::npos);
}

TEST(ExitStatusText, SignalsAndCoreDumps) {
  EXPECT_EQ(ExitStatus{0}.text(), "exit status: 0");
  EXPECT_EQ(ExitStatus{SIGTERM}.text(), "signal: 15 (SIGTERM)");
  EXPECT_EQ(ExitStatus{SIGABRT | 0x80}.text(), "signal: 6 (SIGABRT) (core dumped)");
}

struct Split {
  std::vector<std::string> lines;
  std::vector<int> cut;       // the numbers of the lines that were cut
  std::vector<int> repaired;  // and of those that were repaired
  bool operator==(const Split&) const = default;
};

// Bytes as a C string literal writes them, so a failing case reads plainly.
std::string split_bytes_text(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7f) {
      const char* digits = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

void PrintTo(const Split& split, std::ostream* out) {
  *out << "lines {";
  for (const std::string& line : split.lines) *out << " " << split_bytes_text(line);
  *out << " } cut {";
  for (int number : split.cut) *out << " " << number;
  *out << " } repaired {";
  for (int number : split.repaired) *out << " " << number;
  *out << " }";
}

Split split(std::initializer_list<std::string_view> blocks, size_t limit) {
  Split out;
  LineSplitter splitter(limit);
  auto sink = [&](const OutputLine& line) {
    int number = static_cast<int>(out.lines.size());
    if (line.cut) out.cut.push_back(number);
    if (line.repaired) out.repaired.push_back(number);
    out.lines.emplace_back(line.text);
  };
  for (std::string_view block : blocks) splitter.feed(block, sink);
  splitter.finish(sink);
  return out;
}

TEST(LineSplitter, Table) {
  using namespace std::string_literals;
  struct Case {
    std::initializer_list<std::string_view> blocks;
    size_t limit;
    Split expected;
  };
  const std::string nul_line = "a\0b\n"s;
  const Case cases[] = {
      {{"a\nb\n"}, 100, {{"a", "b"}, {}, {}}},
      {{"a\r\nb"}, 100, {{"a", "b"}, {}, {}}},
      {{"lo", "ng li", "ne\nx"}, 100, {{"long line", "x"}, {}, {}}},
      {{"last\r"}, 100, {{"last\r"}, {}, {}}},  // the last piece stays unchanged
      {{"\n\n"}, 100, {{"", ""}, {}, {}}},
      {{"\xc3", "\xa9\n"}, 100, {{"\xc3\xa9"}, {}, {}}},  // a character split across blocks
      // NUL is text; a line that is not UTF-8 is repaired and reading goes on.
      {{nul_line, "next\n"}, 100, {{"a\0b"s, "next"}, {}, {}}},
      {{"ok\nbad\xff\nnever\n"}, 100, {{"ok", "bad\xef\xbf\xbd", "never"}, {}, {1}}},
      // At the limit a line is whole; longer ones are cut there and the rest is dropped.
      {{"12345\n123456\n"}, 5, {{"12345", "12345"}, {1}, {}}},
      {{"12345\r\n"}, 5, {{"12345"}, {}, {}}},
      {{"123", "4567", "89", "\nnext\n"}, 5, {{"12345", "next"}, {0}, {}}},
      {{"1234567"}, 5, {{"12345"}, {0}, {}}},
      {{"123456"}, 5, {{"12345"}, {0}, {}}},
      // A cut never splits a character: "é" is two bytes.
      {{"1234\xc3\xa9xyz\n"}, 5, {{"1234"}, {0}, {}}},
      // Repairing can make a line longer: it is cut again.
      {{"\xff\xff\xff\n"}, 5, {{"\xef\xbf\xbd"}, {0}, {0}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string fed;
    for (std::string_view block : c.blocks) fed += " " + split_bytes_text(block);
    SCOPED_TRACE("case " + std::to_string(i) + ": blocks" + fed + ", limit " +
                 std::to_string(c.limit));
    EXPECT_EQ(split(c.blocks, c.limit), c.expected);
  }
}

TEST(ReadLines, ReadsAPipeToItsEnd) {
  auto child =
      ChildProcess::spawn(shell("i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done"));
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  read_lines(child->take_stdout(), "test",
             [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(lines.front(), "line0");
  EXPECT_EQ(lines.back(), "line2999");
}

}  // namespace
}  // namespace norv
