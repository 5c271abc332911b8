// The line reader on a real pipe: what a child writes, read as the agent's and the local
// server's logs read it.
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace norv {
namespace {

// Several lines that are not UTF-8, each followed by valid ones, far more than one read
// of 8 KiB and than a pipe holds: every line arrives, each bad one repaired.
TEST(ReadLines, RepairsEveryLineThatIsNotUtf8OnARealPipe) {
  std::string stream;
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    stream += "bad " + n + " \xff\xc3(\n";
    want.push_back("bad " + n + " \xef\xbf\xbd\xef\xbf\xbd(");
    for (int j = 0; j < 40; ++j) {
      std::string line = "good " + n + "." + std::to_string(j) + " " + std::string(100, 'x');
      stream += line + "\n";
      want.push_back(line);
    }
  }
  stream += "last \xe2\x82";  // cut off in the middle of a character at the end
  want.push_back("last \xef\xbf\xbd");

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    alarm(10);  // a reader that stops reading cannot keep it
    close(fds[0]);
    for (size_t at = 0; at < stream.size();) {
      ssize_t n = write(fds[1], stream.data() + at, std::min<size_t>(3000, stream.size() - at));
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<std::string> got;
  read_lines(fds[0], "test", [&](std::string_view line) { got.emplace_back(line); });
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer could not finish";

  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    ASSERT_EQ(got[i], want[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace norv
