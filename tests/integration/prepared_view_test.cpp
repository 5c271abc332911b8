// A window's view made ahead of time, on a real X server with real WebKit: the window that
// takes it loads its first page in the prepared web process, yet that page is the first
// entry of its history (nothing to go back to); and a view prepared for a window that then
// ends, untaken, ends with it, web process and all.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/atomic_file.h"
#include "client_shell.h"
#include "main_loop.h"
#include "process_alive.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

using testing::page_string;
using testing::process_alive;
using testing::run_posted_jobs;
using testing::run_until;

// This process's WebKit web processes still running (WebKit names them so; the kernel
// keeps 15 characters of a name).
std::set<pid_t> own_web_processes() {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Without streams: a process that ends while it is read fails the read, which a stream
    // would throw.
    std::string stat = read_whole_file(entry.path() / "stat").value_or("");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
      continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    char state = stat[close + 2];
    pid_t parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    if (parent == ::getpid() && comm == "WebKitWebProces" && state != 'Z')
      found.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The one web process that runs now and did not before; 0 when there is none (10 s limit).
pid_t new_web_process(const std::set<pid_t>& before) {
  pid_t found = 0;
  run_until(
      [&] {
        for (pid_t pid : own_web_processes()) {
          if (!before.count(pid)) found = pid;
        }
        return found != 0;
      },
      std::chrono::seconds(10));
  return found;
}

Result<ShellWindow*> open_page_window(const std::string& label, const std::string& title) {
  WindowSpec spec;
  spec.label = label;
  spec.title = title;
  spec.uri = "data:text/html,<title>" + title + "</title>";
  spec.width = 320;
  spec.height = 240;
  return create_window(std::move(spec));
}

bool shows_title(const std::string& label, const std::string& title) {
  return run_until([&] { return page_string(label, "document.title") == title; });
}

class PreparedView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_client_shell(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  void TearDown() override {
    for (const char* label : {"prepared-main", "prepared-owner", "unprepared"}) {
      destroy_window(label);
      drop_prepared_view(label);
    }
    run_posted_jobs();
  }

  static inline bool ready = false;
};

TEST_F(PreparedView, TheWindowsFirstPageIsTheFirstEntryOfItsHistoryInThePreparedProcess) {
  const std::set<pid_t> before = own_web_processes();
  prepare_window_view("prepared-main");
  const pid_t prepared = new_web_process(before);
  ASSERT_NE(prepared, 0) << "the prepared view started no web process";

  auto created = open_page_window("prepared-main", "first");
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(shows_title("prepared-main", "first")) << "the first page never loaded";
  EXPECT_FALSE(webkit_web_view_can_go_back((*created)->view)) << "Back is offered on it";
  EXPECT_EQ(page_string("prepared-main", "String(history.length)"), "1");
  // It loaded where the prepared view had its process started, and no other process.
  std::set<pid_t> now = own_web_processes();
  for (pid_t pid : before) now.erase(pid);
  EXPECT_EQ(now, std::set<pid_t>{prepared});
  EXPECT_EQ(shell().prepared_windows.count("prepared-main"), 0u);
}

TEST_F(PreparedView, AViewPreparedForAWindowEndsWithItUnlessTakenFirst) {
  // Taken first: the job that ends the owner opens the prepared window right after.
  ASSERT_TRUE(open_page_window("prepared-owner", "owner"));
  std::set<pid_t> before = own_web_processes();
  prepare_window_view("prepared-main", "", "prepared-owner");
  pid_t prepared = new_web_process(before);
  ASSERT_NE(prepared, 0) << "the prepared view started no web process";
  bool opened = false;
  post_main([&] {
    destroy_window("prepared-owner");
    opened = static_cast<bool>(open_page_window("prepared-main", "taken"));
  });
  run_posted_jobs();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(shows_title("prepared-main", "taken"));
  EXPECT_TRUE(process_alive(prepared)) << "the window did not keep the prepared process";
  destroy_window("prepared-main");

  // Not taken: once the owner is gone, so is the hidden view and its web process.
  ASSERT_TRUE(open_page_window("prepared-owner", "owner"));
  before = own_web_processes();
  prepare_window_view("prepared-main", "", "prepared-owner");
  prepared = new_web_process(before);
  ASSERT_NE(prepared, 0) << "the prepared view started no web process";
  destroy_window("prepared-owner");
  run_posted_jobs();
  EXPECT_EQ(shell().prepared_windows.count("prepared-main"), 0u) << "the view outlived its owner";
  EXPECT_TRUE(run_until([&] { return !process_alive(prepared); }, std::chrono::seconds(5)))
      << "its web process " << prepared << " still runs";

  // A view without an owner stays until taken; one for a window that is not open is not made.
  prepare_window_view("prepared-main", "", "no-such-window");
  EXPECT_EQ(shell().prepared_windows.count("prepared-main"), 0u);
  prepare_window_view("unprepared");
  run_posted_jobs();
  EXPECT_EQ(shell().prepared_windows.count("unprepared"), 1u);
}

}  // namespace
}  // namespace norv
