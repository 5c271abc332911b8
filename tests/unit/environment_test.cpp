/*
 * Checks how the client reads and sets environment variables. env_text gives a value only when the
 * variable is set and valid UTF-8. set_own_variable sets a variable only when the user hasn't set
 * it, and set_by_client and variables_set_by_client report which ones the client set.
 * environment_for_children leaves those out, and the last test confirms this through a real shell
 * run with run_to_end.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "scoped_env.h"

namespace norv {
namespace {

TEST(EnvText, OnlyASetVariableOfValidUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  // An empty value still counts as set and comes back empty. Bytes that are not valid UTF-8 give
  // no value, the same as an unset variable.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", std::nullopt},       // Latin-1
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("NORV_TEST_ENV_TEXT", c.value);
    EXPECT_EQ(env_text("NORV_TEST_ENV_TEXT"), c.expected) << c.value.value_or("(unset)");
  }
}

// The client sets a few variables for its own web views; the programs it starts get its
// environment without them, and a value the user gave stays the user's.
TEST(OwnVariables, AreTheClientsAloneAndNeverReplaceTheUsers) {
  // The variable is unset so that the client is the one to set it, while the user's variable
  // already holds "mine".
  ScopedEnv clients("NORV_TEST_CLIENTS_OWN", std::nullopt);
  ScopedEnv users("NORV_TEST_USERS_OWN", "mine");
  set_own_variable("NORV_TEST_CLIENTS_OWN", "1");
  set_own_variable("NORV_TEST_USERS_OWN", "1");
  EXPECT_EQ(env_text("NORV_TEST_CLIENTS_OWN"), "1");
  EXPECT_EQ(env_text("NORV_TEST_USERS_OWN"), "mine");
  EXPECT_TRUE(set_by_client("NORV_TEST_CLIENTS_OWN"));
  EXPECT_FALSE(set_by_client("NORV_TEST_USERS_OWN"));
  // Matching is on whole names: a longer or shorter name sharing the prefix is not reported.
  EXPECT_FALSE(set_by_client("NORV_TEST_CLIENTS_OWN_TOO"));
  EXPECT_FALSE(set_by_client("NORV_TEST_CLIENTS"));
  // The variable just set is expected to be the last one listed.
  EXPECT_EQ(variables_set_by_client().back(), "NORV_TEST_CLIENTS_OWN");

  std::vector<std::string> children = environment_for_children();
  EXPECT_NE(std::find(children.begin(), children.end(), "NORV_TEST_USERS_OWN=mine"),
            children.end());
  for (const std::string& entry : children)
    EXPECT_FALSE(entry.starts_with("NORV_TEST_CLIENTS_OWN=")) << entry;
}

TEST(OwnVariables, ChildrenDoNotGetThem) {
  ScopedEnv clients("NORV_TEST_OWN_FOR_CHILDREN", std::nullopt);
  ScopedEnv users("NORV_TEST_USERS_FOR_CHILDREN", "kept");
  set_own_variable("NORV_TEST_OWN_FOR_CHILDREN", "1");
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c",
               "echo ${NORV_TEST_USERS_FOR_CHILDREN-unset} ${NORV_TEST_OWN_FOR_CHILDREN-unset}"};
  spec.out = ChildOutput::pipe;
  auto done = run_to_end(spec, std::chrono::seconds(10));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "kept unset\n");
}

}  // namespace
}  // namespace norv
