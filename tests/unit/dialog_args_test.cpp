/*
 * Checks that read_dialog_args turns each dialog command's JSON arguments into a DialogRequest, or
 * into an error naming the argument, the command and the expected type, and that it never throws.
 * A table of command, argument text and expected error drives the loop, and an empty expected
 * error marks a case that must succeed. Two direct calls then check the request that comes out:
 * directory true chooses the folder kind, and a message with no title takes the name passed as the
 * third argument.
 */
#include <gtest/gtest.h>

#include "shell/dialogs.h"

namespace norv {
namespace {

// A bad argument is answered with an error naming it; nothing throws out of the bridge.
TEST(DialogArgs, WrongTypesAreNamedErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // empty when the arguments are fine
  };
  const Case cases[] = {
      {"shell:dialog.open", R"({"directory":"yes"})",
       "Invalid argument directory for command shell:dialog.open: expected true or false"},
      {"shell:dialog.open", R"({"directory":1})",
       "Invalid argument directory for command shell:dialog.open: expected true or false"},
      {"shell:dialog.open", R"({"title":["x"]})",
       "Invalid argument title for command shell:dialog.open: expected a string"},
      {"shell:dialog.save", R"({"title":5})",
       "Invalid argument title for command shell:dialog.save: expected a string"},
      {"shell:dialog.message", R"({"message":"hi","title":{}})",
       "Invalid argument title for command shell:dialog.message: expected a string"},
      {"shell:dialog.message", R"({"message":false})",
       "Invalid argument message for command shell:dialog.message: expected a string"},
      {"shell:dialog.open", R"({"directory":true,"title":"Pick"})", ""},
      {"shell:dialog.open", R"({"directory":null})", ""},
      {"shell:dialog.save", R"({})", ""},
      {"shell:dialog.message", R"({"message":"hi"})", ""},
  };
  for (const auto& c : cases) {
    Json args = Json::parse(c.args);
    // read is declared before the assertion because ASSERT_NO_THROW wraps its statement in a scope
    // of its own. It starts as a failure, and the call replaces it.
    Result<DialogRequest> read{Error{}};
    ASSERT_NO_THROW(read = read_dialog_args(c.command, args, "Norv")) << c.args;
    // An empty expected error means success. The cases show that JSON null for directory counts as
    // absent, while a string or a number for it is refused.
    if (*c.error) {
      ASSERT_FALSE(read.ok()) << c.command << " " << c.args;
      EXPECT_EQ(read.error(), c.error);
    } else {
      EXPECT_TRUE(read.ok()) << c.command << " " << c.args << ": " << read.error();
    }
  }
  // With directory true, the request must be FileDialogKind::open_folder.
  auto folder = read_dialog_args("shell:dialog.open", Json::parse(R"({"directory":true})"), "Norv");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->kind, FileDialogKind::open_folder);
  // The message has no title here, so it falls back to the third argument, "Norv".
  auto message =
      read_dialog_args("shell:dialog.message", Json::parse(R"({"message":"m"})"), "Norv");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->title, "Norv");
}

}  // namespace
}  // namespace norv
