/*
 * Checks how executable paths are classified as web engine or sandbox programs, and how a
 * space-separated list of child ids is parsed. Classification matches on the final path component
 * and tolerates a trailing " (deleted)" marker. It rejects names that only resemble or extend a
 * known name, as well as a known name that appears only as a directory.
 */
#include "signin/web_engine_sockets.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(WebEngineSockets, EnginePrograms) {
  struct Case {
    const char* program;
    bool engine;
    bool sandbox;
  };
  const Case cases[] = {
      {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", true, false},
      {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", true, false},
      {"/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/WebKitGPUProcess (deleted)", true, false},
      {"/usr/bin/bwrap", false, true},
      {"/usr/bin/bwrap (deleted)", false, true},
      {"/usr/bin/epiphany", false, false},
      {"/usr/lib/firefox/firefox", false, false},
      {"/usr/bin/WebKitProcess", false, false},
      {"/opt/WebKitNetworkProcess/browser", false, false},
      {"/usr/bin/xbwrap", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_web_engine_program(c.program), c.engine) << c.program;
    EXPECT_EQ(is_sandbox_program(c.program), c.sandbox) << c.program;
  }
}

TEST(WebEngineSockets, ChildPids) {
  EXPECT_EQ(child_pids("12 345 "), (std::vector<pid_t>{12, 345}));
  EXPECT_EQ(child_pids("7"), (std::vector<pid_t>{7}));
  EXPECT_EQ(child_pids(""), std::vector<pid_t>{});
  // Tokens that are zero or not numeric are dropped, and a trailing newline is accepted.
  EXPECT_EQ(child_pids("0 x 9\n"), (std::vector<pid_t>{9}));
}

}  // namespace
}  // namespace norv
