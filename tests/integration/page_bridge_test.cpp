// The page bridge of a local page on a real X server with the real WebKit page: a command
// whose handler throws is answered with an error, and the client goes on answering.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "client_shell.h"
#include "main_loop.h"
#include "shell/local_origin.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::page_string;
using testing::run_until;

constexpr const char* LABEL = "bridge-test";

class BridgeOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ready = testing::use_client_shell();
    shell().hooks.command_access = [](std::string_view, std::string_view label, bool local,
                                      bool) -> Status {
      if (label == LABEL && local) return {};
      return error("not here");
    };
  }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  void TearDown() override {
    destroy_window(LABEL);
    set_command_handler(nullptr);
  }

  static inline bool ready = false;
};

// What a call of `command` from the page comes back with.
std::string invoke(const std::string& command) {
  return page_string(LABEL, "window.norv.invoke('" + command +
                                "', {}).then(v => 'resolved ' + JSON.stringify(v),"
                                " e => 'rejected ' + String(e))")
      .value_or("(no answer)");
}

TEST_F(BridgeOnX, ACommandWhoseHandlerThrowsIsAnsweredWithAnErrorAndTheClientGoesOn) {
  set_command_handler([](const std::string& command, const Json& args, const CommandReply& reply,
                         const std::string&) {
    if (command == "reads_a_missing_argument") {
      reply.resolve(args.at("missing").get<std::string>());  // throws: there is no such key
      return true;
    }
    if (command == "throws") throw std::runtime_error("out of order");
    if (command == "echo") {
      reply.resolve("still here");
      return true;
    }
    return false;
  });
  WindowSpec spec;
  spec.label = LABEL;
  spec.title = "Bridge";
  spec.uri = local_page_url("pill.html");
  spec.local_page = true;
  ASSERT_TRUE(create_window(std::move(spec)));
  ASSERT_TRUE(run_until([] { return page_string(LABEL, "typeof window.norv") == "object"; }, 20s))
      << "the page never got its API";

  EXPECT_EQ(invoke("throws"), "rejected Command throws failed: out of order");
  const std::string missing = invoke("reads_a_missing_argument");
  EXPECT_TRUE(missing.starts_with("rejected Command reads_a_missing_argument failed: ")) << missing;
  EXPECT_EQ(invoke("echo"), "resolved \"still here\"");
}

}  // namespace
}  // namespace norv
