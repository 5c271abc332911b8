#include "base/environment.h"

#include <gtest/gtest.h>

#include "scoped_env.h"

namespace norv {
namespace {

TEST(EnvText, OnlyASetVariableOfValidUtf8) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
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

}  // namespace
}  // namespace norv
