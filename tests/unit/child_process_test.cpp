#include "base/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos || text.compare(close + 2, 1, "Z") == 0) return true;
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
